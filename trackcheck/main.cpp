// trackcheck FILE [--svg OUT.svg] [--gap METRES]
// Exit status: 0 all lines are records, 1 some are not, 2 the file could not be read
// (or the SVG written, or the command line is wrong).
#include <charconv>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "trackcheck/track.h"

namespace {

int usage(const char* problem) {
    std::fprintf(stderr, "trackcheck: %s\nusage: trackcheck FILE [--svg OUT.svg] [--gap METRES]\n", problem);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string fileName, svgName;
    double gap = 25;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--svg" || argument == "--gap") {
            if (i + 1 == argc) return usage((argument + " needs a value").c_str());
            const std::string value = argv[++i];
            if (argument == "--svg") {
                svgName = value;
                continue;
            }
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), gap);
            if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() || !(gap > 0))
                return usage(("--gap takes a positive number, not \"" + value + "\"").c_str());
        } else if (!argument.empty() && argument[0] == '-') {
            return usage(("unknown option " + argument).c_str());
        } else if (fileName.empty()) {
            fileName = argument;
        } else {
            return usage("only one FILE");
        }
    }
    if (fileName.empty()) return usage("no FILE given");

    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "trackcheck: cannot read %s: %s\n", fileName.c_str(), std::strerror(errno));
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        std::fprintf(stderr, "trackcheck: cannot read %s\n", fileName.c_str());
        return 2;
    }

    const Track track = parseTrack(text);
    std::fputs(describe(fileName, track, summarise(track, gap), gap).c_str(), stdout);
    if (!svgName.empty()) {
        const std::size_t slash = fileName.find_last_of("/\\");
        const std::string svg = drawSvg(slash == std::string::npos ? fileName : fileName.substr(slash + 1), track, gap);
        std::ofstream out(svgName, std::ios::binary);
        out << svg;
        out.close();
        if (!out) {
            std::fprintf(stderr, "trackcheck: cannot write %s\n", svgName.c_str());
            return 2;
        }
        std::printf("SVG written to %s\n", svgName.c_str());
    }
    return track.badLines.empty() ? 0 : 1;
}
