// An output that appears whole or not at all: written to a new file beside the
// target, with the target's permissions, and renamed over it once complete; removed if
// the run is interrupted first. A symbolic link is written through to the file it leads
// to. A target that is a device or a FIFO (such as /dev/null) is written directly, never
// replaced. The target "-" is standard output.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class OutputFile {
public:
    explicit OutputFile(std::string target) : target_(std::move(target)) {}
    ~OutputFile();  // an output never committed leaves nothing behind
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open();  // false with error() set
    std::FILE* stream() const { return stream_; }
    bool close();        // flushes and closes, leaving it beside the target; false with error() set
    bool replaceable();  // true when the rename will find the target free; false with error() set
    bool commit();       // closes when still open, and renames into place; false with error() set
    // Commits them as one: an interrupt part way leaves all the targets new. False with error
    // set from the first that failed; those before it stay committed.
    static bool commitTogether(std::vector<std::unique_ptr<OutputFile>>& files, std::string& error);
    const std::string& error() const { return error_; }
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }  // "" once committed, or for a device
    static bool isStandardOutput(const std::string& target) { return target == "-"; }

private:
    bool fail(const char* what);

    std::string target_, written_, temporary_, error_;  // written_: the target, links followed
    std::FILE* stream_ = nullptr;
};
