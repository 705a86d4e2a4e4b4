// trackcheck run from its tests: its exit status and what it printed, and the resources one run
// of a command used, for the memory and time bounds.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/test_folder.h"

// Runs `command` through the shell, its standard output to /dev/null, and gives that child's use alone.
inline struct rusage commandUsage(const std::string& command) {
    // A forked child starts with the pages this process holds, and they count in its peak: hand
    // what the tests before have freed back to the system first.
    malloc_trim(0);
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    return usage;
}

// trackcheck with `arguments`, in the current folder, with no standard input: its exit status
// (128 + the signal when one ended it), and what it printed, both streams, into output.
inline int runTrackcheck(const std::string& arguments, std::string* output = nullptr) {
    const int status = std::system((std::string(TRACKCHECK) + " " + arguments + " > out.txt 2>&1 < /dev/null").c_str());
    if (output) *output = readFile("out.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
