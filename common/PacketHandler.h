// Receives packets from a NetReader together with their single reference:
// the handler passes each packet on or releases it.
#pragma once

class Packet;

class PacketHandler {
public:
    virtual ~PacketHandler() = default;
    // Runs on the reading thread. The result is not used by NetReader.
    virtual int HandlePacket(Packet* packet) = 0;
};
