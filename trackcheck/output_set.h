// Every output of one run, all or nothing: each claimed against the recordings read and the
// other outputs, written beside its target, then closed, checked and committed together, or
// abandoned together, leaving every target as it was. The report commits last, as it says
// what the others are.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "trackcheck/output_file.h"

class OutputSet {
public:
    // When an output is renamed into place: with the others in the order added, as one group
    // (a --split's files: an interrupt leaves them all old or all new), or last of all.
    enum class Commit { inOrder, asGroup, last };

    // inputs: the recordings the run reads, which no output may name.
    explicit OutputSet(const std::vector<std::string>& inputs);
    ~OutputSet();  // whatever was not committed is abandoned
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // False (error set) when name reaches a recording read or a file another option claimed.
    bool claim(const std::string& option, const std::string& name);
    // Claims every file of the group for option, now that all are known.
    bool claimGroup(const std::string& option);
    // Opens an output beside its target: the file, or null with error set.
    OutputFile* open(const std::string& name, Commit when);
    // Closes every output but the last: false (error set) at the first that fails.
    bool closeAllButLast();
    // True when every target can be replaced now: on Windows, none held by another program.
    bool replaceable();
    // Closes the last, its text now written: false (error set) when it fails.
    bool closeLast();
    // Renames everything into place: in order, then the group as one, then the last.
    bool commit();
    // Removes every temporary: no target changes.
    void abandon();

    const std::string& error() const { return error_; }
    // The key a recording or output name reaches, as claim compares them.
    static std::string keyOf(const std::string& name);

private:
    bool failWith(const OutputFile& file);

    std::vector<std::string> inputKeys_;
    std::map<std::string, std::string> claimed_;  // each output's file, and its option
    std::vector<std::unique_ptr<OutputFile>> inOrder_, group_, last_;
    std::string error_;
};
