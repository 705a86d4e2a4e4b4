// The lines --cut leaves out, by file: which of several files each range of lines is in.
#pragma once

#include <string>
#include <vector>

#include "trackcheck/track.h"

// Whether --cut's FILE names this input: as given, or by its file name alone.
bool cutNamesFile(const std::string& named, const std::string& input);
// The ranges of `cut` that are in that input's lines: those naming it, and those naming no file.
std::vector<LineRange> cutsOfFile(const std::vector<LineRange>& cut, const std::string& input);
// Why --cut cannot be read against these files (a range naming none of them, or several files
// and a range naming none); empty when it can.
std::string cutFilesProblem(const std::vector<LineRange>& cut, const std::vector<std::string>& inputs);
