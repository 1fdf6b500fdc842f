// Loopback endpoints and reply parsing for the programs' end-to-end tests.
#pragma once

#include "Loopback.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// A socket bound to 127.0.0.last:port.
struct Endpoint {
    Endpoint(int last, uint16_t port, uint32_t toAddress = 0, uint16_t toPort = 0)
        : socket(toAddress, toPort) {
        socket.SetSourceAddrPort(Loopback(last), port);
        this->port = BoundPort(socket.Fd());
    }

    // Next datagram within timeoutMs, or an empty string.
    std::string Receive(int timeoutMs = 2000) {
        char buffer[2048];
        int length = sizeof buffer;
        if (!socket.GetData(buffer, &length, timeoutMs))
            return "";
        return std::string(buffer, length);
    }

    // Every datagram until none comes for quietMs.
    std::vector<std::string> Drain(int quietMs = 300) {
        std::vector<std::string> datagrams;
        for (std::string d = Receive(quietMs); !d.empty(); d = Receive(quietMs))
            datagrams.push_back(d);
        return datagrams;
    }

    void Send(const std::string& bytes) {
        ASSERT_TRUE(socket.SendData(bytes.data(), static_cast<int>(bytes.size())));
    }

    Socket socket;
    uint16_t port;
};

// "KEY=value\n" lines as a map.
inline std::map<std::string, std::string> KeyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string line = text.substr(start, end - start);
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}
