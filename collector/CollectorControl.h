// Collector's control-port commands: statistics as key=value lines or XML,
// statistics reset, engine reset, and quit.
#pragma once

#include "cmd_reply.h"

class Collector;

class CollectorControl : public cmd_reply {
public:
    CollectorControl(Socket* socket, Collector* collector);

protected:
    void Answer(const char* command, int length, ControlReply& reply) override;

private:
    void Statistics(ControlReply& reply, const char* format);

    Collector* m_pCollector;
};
