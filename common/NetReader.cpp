/*
 * Reads datagrams from one socket into packets taken from a PacketPool and passes each to a
 * PacketHandler. A packet obtained but not yet filled stays in m_pPacket across calls, so a failed
 * receive does not lose it. The reader gives up its hold once the handler has the packet. After
 * the first wait, the loop keeps receiving only while a zero-wait poll reports more data.
 */
#include "NetReader.h"

#include "Log.h"
#include "PacketHandler.h"
#include "PacketPool.h"
#include "Socket.h"

#include <poll.h>
#include <unistd.h>

namespace {

bool Readable(int fd, int waitUs) {
    struct pollfd readable = {fd, POLLIN, 0};
    // Splits microseconds into seconds and nanoseconds; for example, 1,500,000 becomes 1 s and
    // 500,000,000 ns.
    struct timespec wait = {waitUs / 1000000, waitUs % 1000000 * 1000L};
    return ppoll(&readable, 1, &wait, nullptr) > 0;
}

} // namespace

NetReader::NetReader(PacketPool* pool, uint16_t port, PacketHandler* handler, Socket* socket)
    : m_pSocket(socket), m_nPort(port), m_pPool(pool), m_pHandler(handler) {
    if (m_pSocket)
        return;
    m_pSocket = new Socket(0, 0);
    m_bOwnSocket = true;
    // When the bind fails, the socket is discarded so ReadWithin finds none and returns 0.
    if (!m_pSocket->SetSourcePort(m_nPort)) {
        delete m_pSocket;
        m_pSocket = nullptr;
        m_bOwnSocket = false;
    }
}

NetReader::~NetReader() {
    if (m_pPacket)
        m_pPacket->Release();
    if (m_bOwnSocket)
        delete m_pSocket;
}

int NetReader::ReadWithin(int offset, int waitUs, int maxCount) {
    if (!m_pSocket || !Readable(m_pSocket->Fd(), waitUs))
        return 0;
    int handedOn = 0;
    do {
        if (!m_pPacket)
            m_pPacket = m_pPool->GetPacket();
        if (!m_pPacket) {
            LogMsg(-1, "NetReader::Read: GetPacket returns NULL\n");
            usleep(250 * 1000);
            return -1;
        }
        // Room left after the offset; GetData replaces length with the number of bytes received.
        int length = m_pPool->Size() - offset;
        if (!m_pSocket->GetData(m_pPacket->Data() + offset, &length, -1)) {
            LogMsg(-1, "NetReader::Read: GetData returns false\n");
            return handedOn;
        }
        m_pSocket->GetRecvAddr(&m_nRecvAddr, &m_nRecvPort);
        m_nRecvCount.fetch_add(1, std::memory_order_relaxed);
        m_pPacket->m_nLength = static_cast<uint16_t>(length);
        // m_pPacket is cleared before the handler runs because the packet's reference now belongs
        // to the handler.
        Packet* packet = m_pPacket;
        m_pPacket = nullptr;
        m_pHandler->HandlePacket(packet);
        ++handedOn;
        // A maxCount of 0 means no limit.
        if (maxCount != 0 && handedOn >= maxCount)
            return handedOn;
    } while (Readable(m_pSocket->Fd(), 0));
    return handedOn;
}

void NetReader::Reset() {
    if (m_pPacket)
        m_pPacket->Release();
    m_pPacket = nullptr;
    m_pPool->Reset();
}
