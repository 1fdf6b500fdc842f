/*
 * Turns the command line into a gateway_settings. The fields are zeroed and given defaults, then
 * flags set switches, and options that take the next argument are looked up in a table whose entry
 * says whether the value is kept as text, parsed as a number or appended to the extra ports. The
 * scan stops early when a value-taking option comes last, and the usage is printed with 0 returned
 * when --help appeared or no usable port was given.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void gateway_usage(const char* program) {
    printf("Usage: %s --port num <options>\n"
           "  Options are:\n"
           "    --tun-ip-addr  ipAddr (tun address, 10.0.0.2 if not specified)\n"
           "    --netmask      netmask (tun netmask, 255.255.255.0 if not specified)\n"
           "    --server-ip    ipAddr (acts as a server if not specified)\n"
           "    --no-dtls      disables DTLS (DTLS enabled by default)\n"
           "    --routing      enables routing (disabled by default)\n"
           "    --no-config    run without configuration (disabled by default)\n"
           "    --start-port   num (default is 5000)\n"
           "    --num-sessions num (default is 4)\n"
           "    --add-port     num (to add arbitrary ports)\n"
           "    --percent-loss num (default 0)\n"
           "    --reduced-mode enables reduced mode (disabled by default)\n"
           "    --pid-file     filename (default /var/run/burrow.pid)\n"
           "    --ca-file      filename (certificates the client trusts, default ca-cert.pem)\n"
           "  If the --no-config is not used, then each side needs to specify an\n"
           "  unique address with the --tun-ip-addr option\n",
           program);
}

// Base-10 parse with no error check: "abc" or an empty value gives 0, and trailing text is
// ignored, so "5000x" gives 5000.
int number(const char* text) {
    return static_cast<int>(strtol(text, nullptr, 10));
}

} // namespace

// Zeroing first leaves every number 0 and server_address null unless given, so without --server-ip
// this side acts as the server.
int gateway_parse_options(int argc, char** argv, gateway_settings* s) {
    *s = gateway_settings{};
    s->tun_address = "10.0.0.2";
    s->netmask = "255.255.255.0";
    s->dtls = 1;
    s->start_port = 5000;
    s->num_sessions = 4;
    s->pid_file = "/var/run/burrow.pid";
    s->trusted = "ca-cert.pem";

    // Each entry sets one target: text keeps the argv pointer, value stores the parsed number, and
    // the entry with neither (--add-port) appends to extra_ports.
    const struct {
        const char* name;
        const char** text;
        int* value;
    } with_value[] = {
        {"--tun-ip-addr", &s->tun_address, nullptr},
        {"--netmask", &s->netmask, nullptr},
        {"--server-ip", &s->server_address, nullptr},
        {"--pid-file", &s->pid_file, nullptr},
        {"--ca-file", &s->trusted, nullptr},
        {"--port", nullptr, &s->port},
        {"--start-port", nullptr, &s->start_port},
        {"--num-sessions", nullptr, &s->num_sessions},
        {"--percent-loss", nullptr, &s->percent_loss},
        {"--add-port", nullptr, nullptr},
    };
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!strcmp(argument, "--help")) {
            help = true;
        } else if (!strcmp(argument, "--verbose")) {
            ++s->verbosity;
        } else if (!strcmp(argument, "--no-dtls")) {
            s->dtls = 0;
        } else if (!strcmp(argument, "--reduced-mode")) {
            s->reduced_mode = 1;
        } else if (!strcmp(argument, "--no-config")) {
            s->no_config = 1;
        } else if (!strcmp(argument, "--routing")) {
            s->routing = 1;
        } else {
            // Unrecognised arguments match no entry and are skipped without notice; a repeated
            // option overwrites, except --add-port, which appends each time.
            for (const auto& option : with_value) {
                if (strcmp(argument, option.name) != 0)
                    continue;
                if (i + 1 >= argc)
                    goto scanned; // a value-taking option ends the scan without its value
                const char* value = argv[++i];
                // With kMaxExtraPorts ports already stored, a further --add-port still consumes
                // its value but keeps nothing.
                if (option.text)
                    *option.text = value;
                else if (option.value)
                    *option.value = number(value);
                else if (s->extra_port_count < kMaxExtraPorts)
                    s->extra_ports[s->extra_port_count++] = number(value);
                break;
            }
        }
    }
scanned:
    // Port 0 also covers a non-numeric value, so "--port x" prints the usage and returns 0.
    if (help || s->port == 0) {
        gateway_usage(argv[0]);
        return 0;
    }
    return 1;
}
