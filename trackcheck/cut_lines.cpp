// The lines --cut leaves out, by file: a range names its file as given or by its name alone.
#include "trackcheck/cut_lines.h"

#include <algorithm>

#include "trackcheck/system.h"

// The second comparison drops only the input's folder, so a name given with a folder must match
// the input exactly.
bool cutNamesFile(const std::string& named, const std::string& input) {
    return named == input || named == splitPath(input).name;
}

// The order of `cut` is kept, and ranges are neither merged nor checked for overlap.
std::vector<LineRange> cutsOfFile(const std::vector<LineRange>& cut, const std::string& input) {
    std::vector<LineRange> own;
    for (const LineRange& r : cut)
        if (r.file.empty() || cutNamesFile(r.file, input)) own.push_back(r);
    return own;
}

// Reports the first problem found, in the order of the ranges.
std::string cutFilesProblem(const std::vector<LineRange>& cut, const std::vector<std::string>& inputs) {
    for (const LineRange& r : cut) {
        if (r.file.empty()) {
            // With a single input an unnamed range can only mean that one.
            if (inputs.size() > 1)
                return "--cut " + std::to_string(r.from) + "-" + std::to_string(r.to) + " names no file, and lines are numbered in each "
                       "file: name the file, as in --cut " + splitPath(inputs.front()).name + ":" + std::to_string(r.from) + "-" +
                       std::to_string(r.to);
            continue;
        }
        // Counts matches because two inputs in different folders can share a file name; the same
        // path given twice also counts as two.
        const auto named = std::count_if(inputs.begin(), inputs.end(), [&](const std::string& in) { return cutNamesFile(r.file, in); });
        if (named == 0) return "--cut names " + r.file + ", which is not a file given";
        if (named > 1) return "--cut names " + r.file + ", which is more than one of the files given: name it with its folder";
    }
    return {};
}
