// burrow's command line.
#pragma once

constexpr int kMaxExtraPorts = 32;

struct gateway_settings {
    const char* tun_address;
    const char* netmask;
    const char* server_address; // null: this side is the server
    int port;
    int dtls;
    int reduced_mode;
    int no_config;
    int start_port;
    int num_sessions;
    int percent_loss;
    int verbosity;
    int routing;
    int extra_ports[kMaxExtraPorts];
    int extra_port_count;
    const char* pid_file;
    const char* trusted; // the client's PEM file of trusted certificates
};

// Fills settings from the arguments (texts point into argv). Non-zero when
// the program may run; 0 after printing the usage (asked for, or no port).
int gateway_parse_options(int argc, char** argv, gateway_settings* settings);
