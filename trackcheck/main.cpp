// trackcheck: checks a recorded trainsXYZ.dat, sums it up per segment, and writes a
// clean track, exports and a drawing. The command line is resolved here into a request;
// the engine runs it. Exit status: 0 every line is a record, 1 some are not, 2 a file could
// not be read or written, or the command line is wrong.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "trackcheck/engine.h"
#include "trackcheck/system.h"
#include "trackcheck/text.h"

namespace {

// An option's value that is itself an option ("--svg --gap") is a mistake, not a file name.
const CLI::Validator notAnOption(
    [](std::string& value) -> std::string {
        if (value.size() >= 2 && value[0] == '-' && (value[1] == '-' || std::isalpha(static_cast<unsigned char>(value[1]))))
            return "takes a value, not the option " + value;
        return "";
    },
    "", "");

// A number above 0 that is finite: CLI11's PositiveNumber lets NaN and infinity through.
const CLI::Validator positiveFinite(
    [](std::string& value) -> std::string {
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !std::isfinite(number)) return "takes a number, not " + value;
        if (!(number > 0)) return "must be more than 0, not " + value;
        return "";
    },
    "", "");

// The help: one usage line (the description's), and each option with the unit it takes.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override { return ""; }
    std::string make_description(const CLI::App* app) const override {
        std::string text = CLI::Formatter::make_description(app);
        while (text.size() > 1 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
        return text;
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_type_name().empty() || option->get_items_expected_max() == 0 ? "" : " " + option->get_type_name();
    }
};

// "4%" is 4.
const CLI::Validator withoutPercent(
    [](std::string& value) -> std::string {
        if (!value.empty() && value.back() == '%') value.pop_back();
        return "";
    },
    "", "");

const char* const usageText =
    "usage: trackcheck FILE [options]\n"
    "Checks a recording (trainsXYZ.dat), sums it up per segment, and writes a clean track.\n"
    "FILE alone (or a file dropped on trackcheck) writes FILE's drawing and report beside it.\n";

// A number of metres from 1 to 10000, "auto" or "off": false when the text is none of them.
bool readScale(const std::string& text, SmoothRule& rule) {
    if (text == "auto") return true;
    if (text == "off") return rule.mode = SmoothRule::off, true;
    char* end = nullptr;
    rule = {SmoothRule::fixed, std::strtod(text.c_str(), &end)};
    return end != text.c_str() && *end == '\0' && rule.scale >= 1 && rule.scale <= 10000;
}

bool readGap(const std::string& text, GapRule& rule) {
    if (text == "auto") return true;
    if (text == "off") return rule = {false, INFINITY}, true;
    char* end = nullptr;
    rule.automatic = false;
    rule.metres = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && rule.metres > 0 && std::isfinite(rule.metres);
}

std::string stemOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A file that is not there, or one trackcheck wrote for this recording and may replace.
bool mayReplace(const std::string& path, const std::string& marker) {
    if (pathKind(path) == PathKind::missing) return true;
    if (isReadOnly(path)) return false;
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) return false;
    char head[512];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return std::string(head, got).find(marker) != std::string::npos;
}

// "drawing" or "report" for a file trackcheck wrote, or null.
const char* ownFileKind(const std::string& path) {
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) return nullptr;
    char head[512];
    const std::string text(head, std::fread(head, 1, sizeof head, file));
    std::fclose(file);
    if (text.find("<!-- trackcheck drawing of ") != std::string::npos) return "drawing";
    if (text.rfind("trackcheck report of ", 0) == 0) return "report";
    return nullptr;
}

// Where a dropped file's outputs go: beside it, or in Documents when that folder is not
// writable; STEM.svg, or STEM (2).svg and so on where a file of the player's has the name.
// False when they can go nowhere.
bool placeDroppedOutputs(TrackRequest& request) {
    const std::vector<OutputRow>& rows = outputRows();
    const PathParts input = splitPath(request.input);
    std::string folder = input.folder, note;
    const std::string probe = folder + "." + stemOf(input.name) + ".trackcheck-probe";
    if (std::FILE* test = createNewFile(probe)) {
        std::fclose(test);
        removeFile(probe);
    } else {
        const std::string documents = documentsFolder();
        if (documents.empty()) return false;
        note = "The folder of " + escapeControls(request.input) + " is not writable, so the drawing and report went to " +
               escapeControls(documents) + ".\n";
        folder = documents + (documents.find('\\') != std::string::npos ? "\\" : "/");
    }
    for (int copy = 1; copy < 100; ++copy) {
        const std::string stem = folder + stemOf(input.name) + (copy > 1 ? " (" + std::to_string(copy) + ")" : "");
        bool free = true;
        for (const OutputRow& row : rows)
            if (row.droppedSuffix != nullptr)
                free = free && mayReplace(stem + row.droppedSuffix,
                                          ownMarker(row.kind == OutputKind::drawing ? "drawing" : "report", request.input));
        if (!free) continue;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].droppedSuffix != nullptr) request.outputs[i] = stem + rows[i].droppedSuffix;
        if (copy > 1)
            note += "Files of that name that trackcheck did not write for this recording are beside it, so these are " +
                    escapeControls(splitPath(stem).name) + ".\n";
        request.closingNote = note;
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    setUpConsole();
    const std::vector<std::string> arguments = commandLineArguments(argc, argv);
    const std::vector<OutputRow>& rows = outputRows();
    TrackRequest request;
    request.outputs.resize(rows.size());
    std::string gap = "auto", smooth = "auto";
    double spacing = 0, simplify = 0;
    bool version = false;

    CLI::App app{usageText, "trackcheck"};
    app.allow_windows_style_options(false);  // "/proc/x" is a path; "/?" is handled below
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.add_flag("--version", version, "Show the version and exit");
    app.formatter(std::make_shared<HelpFormatter>());
    app.add_option("FILE", request.input, "The recording to read")->type_name("");
    app.add_option("--gap", gap, "auto (the default), off, or a length: a longer jump between records starts a new segment")
        ->type_name("auto|off|METRES")
        ->check(notAnOption);
    app.add_option("--smooth", smooth,
                   "auto (the default), off, or a scale: wander shorter than this is sway, and the figures are "
                   "measured on the centre line without it")
        ->type_name("auto|off|METRES")
        ->check(notAnOption);
    app.add_option("--grade-window", request.options.gradeWindow, "Grade is measured over this distance (default 20)")
        ->type_name("METRES")
        ->check(positiveFinite);
    app.add_option("--curve-window", request.options.curveWindow, "A curve's three points span this distance (default 20)")
        ->type_name("METRES")
        ->check(positiveFinite);
    auto* maxGrade = app.add_option("--max-grade", "List every stretch steeper than this (4 and 4% alike)")
                         ->type_name("PERCENT")
                         ->transform(withoutPercent)
                         ->check(positiveFinite);
    auto* minRadius = app.add_option("--min-radius", "List every curve tighter than this")->type_name("METRES")->check(positiveFinite);
    CLI::Option* cleanTrack = nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        CLI::Option* option = app.add_option(rows[i].option, request.outputs[i], rows[i].help)->type_name("FILE")->check(notAnOption);
        if (rows[i].kind == OutputKind::points && rows[i].shownAs == nullptr) cleanTrack = option;
    }
    auto* spacingOption = app.add_option("--spacing", spacing, "Resample each segment at this spacing, 3D (not with --simplify)")
                              ->type_name("METRES")
                              ->check(positiveFinite);
    auto* simplifyOption = app.add_option("--simplify", simplify,
                                          "Simplify each segment within this tolerance (not with --spacing or --fit)")
                               ->type_name("METRES")
                               ->check(positiveFinite);
    bool fit = false;
    double maxOffset = 1;
    auto* fitOption = app.add_flag("--fit", fit,
                                   "Write the fair track on the fitted straights, transitions and arcs instead of the records, "
                                   "a point every --spacing METRES (1 by default) of 3D distance; the report says how far the "
                                   "records lie from it, and where the farthest is");
    app.add_option("--max-offset", maxOffset,
                   "With --fit: how far the fair track may move from the centre line to widen an arc to --min-radius "
                   "(default 1)")
        ->type_name("METRES")
        ->check(positiveFinite)
        ->needs(fitOption);
    spacingOption->excludes(simplifyOption);
    fitOption->excludes(simplifyOption);
    app.add_flag("--split", request.split, "With --out: one file per segment, OUT-1.dat, OUT-2.dat, ...")->needs(cleanTrack);

    // Nothing dropped, or several files at once: the usage, or each file in turn, as if dropped alone.
    if (arguments.empty()) {
        writeText(stderr, formatted("%sDrop a recording (trainsXYZ.dat) on trackcheck, or run it from a command prompt "
                             "(trackcheck --help lists the options).\n", usageText));
        if (consoleClosesWithProgram()) waitForEnter();
        return failed;
    }
    const bool severalFiles = arguments.size() > 1 && std::all_of(arguments.begin(), arguments.end(), [](const std::string& a) {
        return !a.empty() && a[0] != '-' && a != "/?" && pathKind(a) == PathKind::regularFile;
    });
    if (severalFiles) {
        int worst = allRecords;
        const bool waits = consoleClosesWithProgram();
        for (const std::string& file : arguments) {
            TrackRequest one;
            one.input = file;
            one.outputs.resize(rows.size());
            one.options.maxGrade = 4;
            one.options.minRadius = 150;
            int status = failed;
            if (const char* own = ownFileKind(file))
                writeText(stderr, formatted("trackcheck: %s is trackcheck's %s; drop the recording (.dat) instead\n", escapeControls(file).c_str(), own));
            else if (placeDroppedOutputs(one))
                status = runTrackcheck(one);
            worst = std::max(worst, status);
            writeText(stdout, "\n");
        }
        if (waits) waitForEnter();
        return worst;
    }
    if (std::find(arguments.begin(), arguments.end(), "/?") != arguments.end()) {
        writeText(stdout, app.help());
        return std::fflush(stdout) == 0 ? allRecords : failed;
    }
    try {
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        writeText(stdout, app.help());
        return std::fflush(stdout) == 0 ? allRecords : failed;
    } catch (const CLI::ParseError& error) {
        writeText(stderr, formatted("trackcheck: %s\n%s(trackcheck --help lists the options)\n", error.what(), usageText));
        return failed;
    }
    if (version) {
        writeText(stdout, formatted("trackcheck %s\n", QUILLMOOR_VERSION));
        return std::fflush(stdout) == 0 ? allRecords : failed;
    }
    if (request.input.empty()) {
        writeText(stderr, formatted("trackcheck: no FILE given\n%s(trackcheck --help lists the options)\n", usageText));
        return failed;
    }
    if (!readGap(gap, request.options.gap)) {
        writeText(stderr, formatted("trackcheck: --gap takes auto, off or a positive number of metres, not \"%s\"\n", escapeControls(gap).c_str()));
        return failed;
    }
    if (!readScale(smooth, request.options.smooth)) {
        writeText(stderr, formatted("trackcheck: --smooth takes auto, off or a number of metres from 1 to 10000, not \"%s\"\n", escapeControls(smooth).c_str()));
        return failed;
    }
    if (maxGrade->count()) request.options.maxGrade = maxGrade->as<double>();
    if (minRadius->count()) request.options.minRadius = minRadius->as<double>();
    if ((spacingOption->count() && spacing < 0.001) || (simplifyOption->count() && simplify < 0.001)) {
        writeText(stderr, formatted("trackcheck: --spacing and --simplify take 0.001 metres or more\n"));
        return failed;
    }
    const bool writesPoints = std::any_of(rows.begin(), rows.end(), [&](const OutputRow& row) {
        return row.kind == OutputKind::points && !request.outputs[static_cast<std::size_t>(&row - rows.data())].empty();
    });
    if ((spacingOption->count() || simplifyOption->count()) && !writesPoints) {
        writeText(stderr, formatted("trackcheck: --spacing and --simplify thin the points that --out, --csv, --geojson or --obj "
                             "write; give one of those\n"));
        return failed;
    }
    if (fit) {
        FitOptions options;
        options.spacing = spacingOption->count() ? spacing : 1;
        options.minRadius = request.options.minRadius;
        options.maxOffset = maxOffset;
        request.options.fit = options;
        request.fairTrack = true;
        request.filtersShown = formatted(" (fitted, spacing %g)", options.spacing);
    } else if (spacingOption->count()) {
        request.filters.push_back(spacingFilter(spacing));
        request.filtersShown = formatted(" (spacing %g)", spacing);
    } else if (simplifyOption->count()) {
        request.filters.push_back(simplifyFilter(simplify));
        request.filtersShown = formatted(" (simplify %g)", simplify);
    }

    const bool dropped = arguments.size() == 1;
    int status = failed;
    if (dropped && pathKind(request.input) == PathKind::regularFile) {
        // A dropped file is flagged without options: climbs over 4 % and curves under 150 m.
        request.options.maxGrade = 4;
        request.options.minRadius = 150;
        if (const char* own = ownFileKind(request.input))
            writeText(stderr, formatted("trackcheck: this is trackcheck's %s; drop the recording (.dat) instead\n", own));
        else if (!placeDroppedOutputs(request))
            writeText(stderr, formatted("trackcheck: cannot write beside %s, nor in Documents\n", escapeControls(request.input).c_str()));
        else
            status = runTrackcheck(request);
    } else {
        status = runTrackcheck(request);
    }
    if (dropped && consoleClosesWithProgram()) waitForEnter();
    return status;
}
