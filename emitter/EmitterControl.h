// Emitter's control-port commands: statistics as key=value lines or XML,
// statistics reset, test loss on and off, and quit.
#pragma once

#include "cmd_reply.h"

class Emitter;

// The statistics document in one of its two forms: the seven counters, the
// two lines shown while the test loss is enabled, and the end.
struct StatisticsFormat {
    const char* counters;
    const char* dropped;
    const char* end;
};

class EmitterControl : public cmd_reply {
public:
    EmitterControl(Socket* socket, Emitter* emitter);

protected:
    void Answer(const char* command, int length, ControlReply& reply) override;

private:
    void Statistics(ControlReply& reply, const StatisticsFormat& format);

    Emitter* m_pEmitter;
};
