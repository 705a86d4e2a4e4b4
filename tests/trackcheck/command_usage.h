// The resources one run of a command used, for the memory and time bounds of trackcheck's tests.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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
