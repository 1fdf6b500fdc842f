// stun: learns the public address of a UDP source port, meets a named peer in
// the relay directory, prints both addresses for the calling script and
// opens the NAT towards the peer with one datagram.

#include "relay.h"
#include "stun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void usage() {
    fprintf(stderr, "STUN client ver.%s\n", "0.1");
    fprintf(stderr, "Usage: %s [-s sourceport ] [-p stunport] [-c count] [-d] stun_server\n",
            "stun");
}

// Sends "hello" from source_port, through the NAT mapping the STUN
// exchange opened.
int udp_ping(char* ip_text, unsigned short source_port, unsigned short dest_port) {
    int s = stun_open_socket(source_port);
    if (s < 0)
        return -1;
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(dest_port);
    inet_pton(AF_INET, ip_text, &peer.sin_addr);
    int sent =
        static_cast<int>(sendto(s, "hello", 5, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer));
    close(s);
    return sent;
}

} // namespace

int main(int argc, char** argv) {
    const char* own_name = nullptr;
    const char* peer_name = nullptr;
    unsigned short source_port = 54320;
    int option;
    while ((option = getopt(argc, argv, "l:r:p:c:s:t:dh")) != -1) {
        switch (option) {
        case 'l':
            own_name = optarg;
            break;
        case 'r':
            peer_name = optarg;
            break;
        case 's':
            source_port = static_cast<unsigned short>(atoi(optarg) % 65536);
            break;
        case 'p':
            stunport = atoi(optarg);
            break;
        case 'c':
            stuncount = atoi(optarg);
            break;
        case 'd':
            ++stundebug;
            break;
        case 'h':
            usage();
            return 0;
        default:
            usage();
            return 255;
        }
    }
    if (!own_name || !peer_name) {
        fprintf(stderr, "Need to specify -l local_name -r remote_name\n");
        return 1;
    }
    if (optind < argc)
        stunserver = argv[optind];

    char own_ip[32], peer_ip[32];
    unsigned short own_port, peer_port;
    if (nat_get_info(source_port, own_name, peer_name, own_ip, sizeof own_ip, &own_port, peer_ip,
                     sizeof peer_ip, &peer_port) != 0)
        return 0;
    printf("ExternalIP=%s\n", own_ip);
    printf("ExternalPort=%d\n", own_port);
    printf("RemoteExternalIP=%s\n", peer_ip);
    printf("RemoteExternalPort=%d\n", peer_port);
    fflush(stdout);
    udp_ping(peer_ip, source_port, peer_port);
    return 0;
}
