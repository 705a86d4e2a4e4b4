// trackcheck's command line: every option declared with its help, its conversion and its
// checks, turned into a request for the engine, or into what to answer at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trackcheck/engine.h"

// What the command line asks for: a run, or an answer (the help, the version, or what is
// wrong with it) and the exit status that goes with it.
struct Command {
    std::optional<TrackRequest> request;  // none: print answer and exit with status
    std::string answer;
    bool answerToStandardOutput = false;  // the help and the version; a complaint goes to standard error
    int status = failed;
};

Command readCommandLine(const std::vector<std::string>& arguments);

// A request to read `input` with every output off, the flags at their defaults (4 %, 150 m)
// and the rest as the options leave it: where the command line and the drop begin.
TrackRequest defaultRequest(const std::string& input);

// The usage lines that open the help and every complaint about the command line.
extern const char* const usageText;
