// burrow's command line scan.

#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// args is kept inside Scan so that the string pointers stored in settings stay valid after Parse
// returns.
struct Scan {
    std::vector<std::string> args; // the settings point into these
    int result;
    gateway_settings settings;
    std::string out;
};

// Parse puts "burrow" in front as argv[0] and builds a writable char* array over the kept strings.
// It captures stdout, so tests can check for the usage text.
Scan Parse(std::vector<std::string> args) {
    Scan scan;
    scan.args = std::move(args);
    scan.args.insert(scan.args.begin(), "burrow");
    std::vector<char*> argv;
    for (std::string& arg : scan.args)
        argv.push_back(&arg[0]);
    testing::internal::CaptureStdout();
    scan.result = gateway_parse_options(static_cast<int>(argv.size()), argv.data(), &scan.settings);
    scan.out = testing::internal::GetCapturedStdout();
    return scan;
}

// With only --port given, every other setting keeps its default.
TEST(BurrowOptions, DefaultsAndValues) {
    Scan d = Parse({"--port", "7000"});
    ASSERT_EQ(1, d.result);
    EXPECT_EQ("", d.out);
    EXPECT_STREQ("10.0.0.2", d.settings.tun_address);
    EXPECT_STREQ("255.255.255.0", d.settings.netmask);
    EXPECT_EQ(nullptr, d.settings.server_address);
    EXPECT_EQ(7000, d.settings.port);
    EXPECT_EQ(1, d.settings.dtls);
    EXPECT_EQ(5000, d.settings.start_port);
    EXPECT_EQ(4, d.settings.num_sessions);
    EXPECT_STREQ("/var/run/burrow.pid", d.settings.pid_file);
    EXPECT_STREQ("ca-cert.pem", d.settings.trusted);

    // This scan shows that --unknown is skipped without ending the scan and that "7000x" is read
    // by its leading digits. It also shows that each --verbose adds one and that a negative
    // --num-sessions is stored as given.
    Scan s =
        Parse({"--server-ip", "192.0.2.1",      "--port",       "7000x",         "--no-dtls",
               "--routing",   "--reduced-mode", "--no-config",  "--verbose",     "--verbose",
               "--verbose",   "--verbose",      "--start-port", "6001",          "--num-sessions",
               "-2",          "--percent-loss", "10",           "--pid-file",    "/tmp/b.pid",
               "--ca-file",   "/etc/ca.pem",    "--unknown",    "--tun-ip-addr", "10.1.0.1",
               "--netmask",   "255.255.0.0"});
    ASSERT_EQ(1, s.result);
    EXPECT_STREQ("192.0.2.1", s.settings.server_address);
    EXPECT_EQ(7000, s.settings.port); // leading digits count
    EXPECT_EQ(0, s.settings.dtls);
    EXPECT_EQ(1, s.settings.routing);
    EXPECT_EQ(1, s.settings.reduced_mode);
    EXPECT_EQ(1, s.settings.no_config);
    EXPECT_EQ(4, s.settings.verbosity);
    EXPECT_EQ(6001, s.settings.start_port);
    EXPECT_EQ(-2, s.settings.num_sessions);
    EXPECT_EQ(10, s.settings.percent_loss);
    EXPECT_STREQ("/tmp/b.pid", s.settings.pid_file);
    EXPECT_STREQ("/etc/ca.pem", s.settings.trusted);
    EXPECT_STREQ("10.1.0.1", s.settings.tun_address);
    EXPECT_STREQ("255.255.0.0", s.settings.netmask);
}

// 33 --add-port options are given. Only the first 32 are kept, and the 33rd is dropped without
// failing the scan.
TEST(BurrowOptions, ExtraPortsStopAt32) {
    std::vector<std::string> args = {"--port", "7000"};
    for (int i = 0; i < 33; ++i) {
        args.push_back("--add-port");
        args.push_back(std::to_string(9000 + i));
    }
    Scan s = Parse(args);
    ASSERT_EQ(1, s.result);
    ASSERT_EQ(32, s.settings.extra_port_count);
    EXPECT_EQ(9000, s.settings.extra_ports[0]);
    EXPECT_EQ(9031, s.settings.extra_ports[31]);
}

// The result is 0 and the usage text is printed when the port is missing, zero, non-numeric or has
// no value. The same happens when --help appears anywhere.
TEST(BurrowOptions, UsageWhenAskedOrWithoutPort) {
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{}},
        {{"--port", "0"}},
        {{"--port", "abc"}},
        {{"--port"}},
        {{"--no-dtls", "--port"}},
        {{"--port", "7000", "--help"}},
        {{"--help", "--port", "7000"}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        Scan s = Parse(c.args);
        EXPECT_EQ(0, s.result);
        // A find result of 0 means the usage text starts at the very beginning of the output.
        EXPECT_EQ(0u, s.out.find("Usage: burrow --port num <options>\n  Options are:\n"));
        EXPECT_NE(std::string::npos,
                  s.out.find("  unique address with the --tun-ip-addr option\n"));
    }
    // A value-taking option without its value ends the scan there.
    Scan s = Parse({"--port", "7000", "--netmask"});
    // A trailing --netmask without a value stops the scan but still succeeds, and the default mask
    // stays in place.
    EXPECT_EQ(1, s.result);
    EXPECT_STREQ("255.255.255.0", s.settings.netmask);
}

} // namespace
