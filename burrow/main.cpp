// burrow: joins two hosts by a TUN tunnel over one UDP flow, optionally in
// DTLS, and builds a new gateway after every loss of the connection.

#include "gateway.h"
#include "options.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    gateway_settings settings;
    if (!gateway_parse_options(argc, argv, &settings))
        return 1;
    if (geteuid() != 0) {
        fprintf(stderr, "You must be root to run this software.\n");
        return 1;
    }
    // Lines reach a log or a pipe as they happen.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (FILE* pid_file = fopen(settings.pid_file, "w")) {
        fprintf(pid_file, "%d\n", getpid());
        fclose(pid_file);
    }
    setpriority(PRIO_PROCESS, 0, -20);
    gateway_globalRunning = 1;
    gateway_catch_stop_signals();
    do {
        gateway_t* gateway = gateway_create(
            settings.tun_address, settings.netmask, settings.server_address,
            static_cast<unsigned>(settings.port), settings.dtls, settings.reduced_mode,
            settings.routing, settings.no_config, settings.verbosity, settings.trusted);
        if (gateway) {
            for (int i = 0; i < settings.num_sessions; ++i)
                gateway_add_rtp_port(gateway, static_cast<uint16_t>(settings.start_port + 2 * i));
            for (int i = 0; i < settings.extra_port_count; ++i)
                gateway_add_port(gateway, static_cast<uint16_t>(settings.extra_ports[i]));
            gateway_set_percent_loss(gateway, settings.percent_loss);
            gateway_event_loop(gateway);
            gateway_delete(gateway);
        } else {
            // A lasting cause (port taken, no TUN device) would otherwise
            // spin and flood the log.
            sleep(1);
        }
        fprintf(stderr, "connection closed\n");
    } while (gateway_globalRunning);
    gateway_global_shutdown();
    unlink(settings.pid_file);
    fprintf(stderr, "\nDone\n");
    return 0;
}
