// The outputs of one run, committed all together or abandoned.
#include "trackcheck/output_set.h"

#include "trackcheck/system.h"
#include "trackcheck/text.h"

// Holds a run's outputs until all can be renamed into place. The inputs' keys are taken once,
// here; claim compares an output's key with those and with earlier claims, but open does not check
// claims, so claiming is a separate step for the caller. open sorts each file into one of three
// lists, which the close, check and commit steps walk, stopping at the first failure with its text
// in error_.
OutputSet::OutputSet(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) inputKeys_.push_back(keyOf(input));
}

OutputSet::~OutputSet() { abandon(); }

// Every "-" gets the same key, so two options that both write to standard output collide in claim
// as two names of one file do.
std::string OutputSet::keyOf(const std::string& name) {
    return OutputFile::isStandardOutput(name) ? "standard output" : fileKey(name);
}

bool OutputSet::failWith(const OutputFile& file) {
    error_ = file.error();
    return false;
}

bool OutputSet::claim(const std::string& option, const std::string& name) {
    const std::string key = keyOf(name);
    for (const std::string& inputKey : inputKeys_)
        if (key == inputKey)
            return error_ = option + " " + escapeControls(name) + " would write over the recording it reads; nothing was written",
                   false;
    // emplace keeps an entry already there, so at->second is still the option that claimed the
    // file first.
    const auto [at, isNew] = claimed_.emplace(key, option);
    if (!isNew)
        return error_ = at->second + " and " + option + " both name " + escapeControls(name) + "; nothing was written", false;
    return true;
}

bool OutputSet::claimGroup(const std::string& option) {
    for (const auto& file : group_)
        if (!claim(option, file->target())) return false;
    return true;
}

OutputFile* OutputSet::open(const std::string& name, Commit when) {
    auto& files = when == Commit::inOrder ? inOrder_ : when == Commit::asGroup ? group_ : last_;
    // Listed before it is opened, so the set owns it even on failure. The pointer returned
    // outlives growth of the list, which moves only the unique_ptrs, but not abandon.
    files.push_back(std::make_unique<OutputFile>(name));
    if (!files.back()->open()) return failWith(*files.back()), nullptr;
    return files.back().get();
}

bool OutputSet::closeAllButLast() {
    for (const auto* files : {&inOrder_, &group_})
        for (const auto& file : *files)
            if (!file->close()) return failWith(*file);
    return true;
}

bool OutputSet::replaceable() {
    for (const auto* files : {&inOrder_, &group_, &last_})
        for (const auto& file : *files)
            if (!file->replaceable()) return failWith(*file);
    return true;
}

bool OutputSet::closeLast() {
    for (const auto& file : last_)
        if (!file->close()) return failWith(*file);
    return true;
}

// A failure stops the walk: files already renamed stay in place, and abandon then removes only the
// temporaries that remain.
bool OutputSet::commit() {
    for (const auto& file : inOrder_)
        if (!file->commit()) return failWith(*file);
    if (!OutputFile::commitTogether(group_, error_)) return false;
    for (const auto& file : last_)
        if (!file->commit()) return failWith(*file);
    return true;
}

void OutputSet::abandon() {
    // Each file never committed removes its temporary as it goes.
    inOrder_.clear();
    group_.clear();
    last_.clear();
}
