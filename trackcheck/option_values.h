// The values trackcheck's options take: file names, numbers with their units and flags'
// thresholds, checked as CLI11 checks (a message, or "" when good); line ranges and kinds
// of event, read after the parse as the gap and smoothing rules are.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "trackcheck/track.h"

// A file name: not empty, and not an option ("--svg --gap" is a mistake).
extern const CLI::Validator notAnOption;
// A finite number above 0: CLI11's PositiveNumber lets NaN and infinity through.
extern const CLI::Validator positiveFinite;
// A flag's threshold: "off", or a finite number above 0.
extern const CLI::Validator offOrPositive;
// A number given with the option's own unit: "4%" is 4 for a percentage, "150m" is 150 for metres.
CLI::Validator withUnit(const char* unit);
extern const CLI::Validator metresUnit;

// "2000-2400" or "2000", and several of them with commas, into ranges: false when the text is none of that.
bool readCut(const std::string& text, std::vector<LineRange>& ranges);
// "on", "off", or the kinds of event not to look for, with commas: false when the text is none of that.
bool readEvents(const std::string& text, EventRule& rule);
