// Runs a program of the build to completion and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
    double seconds = 0;
};

// Starts argv[0] with the given arguments and waits for it to end; after
// timeoutMs it is killed (status -1).
ProcessResult RunProgram(const std::vector<std::string>& argv, int timeoutMs = 20000);
