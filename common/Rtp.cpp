/*
 * Tells MP2T media from RTCP on a shared port by payload type, payload size and packet type.
 */
#include "Rtp.h"

bool IsMediaPacket(const char* data, int length) {
    if (length < kMinMediaPacket || !IsRtpVersion2(data) || (data[1] & 0x7F) != kRtpPayloadTypeMp2t)
        return false;
    int payload = length - kRtpHeaderSize;
    // The extension is a 4-byte header plus its 16-bit length in 32-bit words, so a length of 2
    // removes 12 bytes.
    if (data[0] & 0x10)
        payload -= (GetBE16(data + 14) + 1) * 4;
    return payload > 0 && (payload % 188 == 0 || payload % 204 == 0);
}

bool IsRtcpPacket(const char* data, int length) {
    if (length < 2 || !IsRtpVersion2(data))
        return false;
    int type = data[1] & 0x7F;
    return type >= 72 && type <= 78;
}
