// trackcheck: checks a recorded trainsXYZ.dat, sums it up per segment, and writes a
// clean track, exports and a drawing. The command line is resolved here into a request;
// the engine runs it. Exit status: 0 every line is a record, 1 some are not, 2 a file could
// not be read or written, or the command line is wrong.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "trackcheck/cut_lines.h"
#include "trackcheck/engine.h"
#include "trackcheck/events.h"
#include "trackcheck/own_files.h"
#include "trackcheck/system.h"
#include "trackcheck/text.h"

namespace {

// An option's value that is itself an option ("--svg --gap") is a mistake, not a file name;
// so is an empty name.
const CLI::Validator notAnOption(
    [](std::string& value) -> std::string {
        if (value.empty()) return "takes a file name, not an empty one";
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

// A number given with the option's own unit: "4%" is 4 for a percentage, "150m" is 150 for metres.
CLI::Validator withUnit(const char* unit) {
    return CLI::Validator(
        [unit](std::string& value) -> std::string {
            const std::string suffix = unit;
            if (value.size() > suffix.size() && value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0) {
                const char before = value[value.size() - suffix.size() - 1];
                if (std::isdigit(static_cast<unsigned char>(before)) || before == '.') value.resize(value.size() - suffix.size());
            }
            return "";
        },
        "", "");
}

// What is flagged unless asked otherwise, on the command line as on a drop.
constexpr double defaultMaxGrade = 4, defaultMinRadius = 150;

// A flag's threshold: "off", or a number above 0 in the option's unit.
const CLI::Validator offOrPositive(
    [](std::string& value) -> std::string { return value == "off" ? "" : positiveFinite(value); }, "", "");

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

// "2000-2400" or "2000", and several of them with commas, after "FILE:" when the lines are that
// file's: false when the text is none of that.
bool readCut(std::string text, std::vector<LineRange>& ranges) {
    const std::size_t colon = text.rfind(':');
    const std::string file = colon == std::string::npos ? std::string() : text.substr(0, colon);
    if (colon != std::string::npos && file.empty()) return false;
    if (colon != std::string::npos) text.erase(0, colon + 1);
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string range = text.substr(at, comma - at);
        const std::size_t dash = range.find('-');
        auto number = [](const std::string& digits, std::uint64_t& value) {
            if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
            value = std::stoull(digits);
            return value > 0;
        };
        LineRange r{0, 0, file};
        if (!number(range.substr(0, dash), r.from)) return false;
        r.to = r.from;
        if (dash != std::string::npos && !number(range.substr(dash + 1), r.to)) return false;
        if (r.to < r.from) return false;
        ranges.push_back(r);
        at = comma + 1;
    }
    return true;
}

// "on", "off", or the kinds to ignore, with commas.
bool readEvents(const std::string& text, EventRule& rule) {
    if (text == "on") return rule.ignored = 0, true;
    if (text == "off") return rule.ignored = (1u << eventKinds) - 1, true;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        EventKind kind;
        if (!readEventKind(text.substr(at, comma - at), kind)) return false;
        rule.ignored |= 1u << static_cast<unsigned>(kind);
        at = comma + 1;
    }
    return true;
}

std::string stemOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A file that is not there, or one trackcheck wrote for this recording, unchanged since,
// and so may replace; a read-only one, or one the player edited, is the player's.
bool mayReplace(const std::string& path, OwnFile kind, const std::string& recording) {
    if (pathKind(path) == PathKind::missing) return true;
    return !isReadOnly(path) && unchangedOwnFile(path, kind, recording);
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
                                          row.kind == OutputKind::drawing ? OwnFile::drawing : OwnFile::report, request.input);
        if (!free) continue;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].droppedSuffix != nullptr) request.outputs[i] = stem + rows[i].droppedSuffix;
        if (copy > 1)
            note += "Files of that name that trackcheck did not write for this recording, or that were edited since, are "
                    "beside it, so these are " +
                    escapeControls(splitPath(stem).name) + ".\n";
        request.closingNote = note;
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    setUpConsole();
    failWritesToClosedPipes();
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
    std::vector<std::string> files;
    app.add_option("FILE", files, "The recording to read (with --join, one or more)")->type_name("");
    const CLI::Validator metresUnit = withUnit("m");
    app.add_option("--gap", gap, "auto (the default), off, or a length: a longer jump between records starts a new segment")
        ->type_name("auto|off|METRES")
        ->transform(metresUnit)
        ->check(notAnOption);
    app.add_option("--smooth", smooth,
                   "auto (the default), off, or a scale: wander shorter than this is sway, and the figures are "
                   "measured on the centre line without it")
        ->type_name("auto|off|METRES")
        ->transform(metresUnit)
        ->check(notAnOption);
    app.add_option("--grade-window", request.options.gradeWindow, "Grade is measured over this distance (default 20)")
        ->type_name("METRES")
        ->transform(metresUnit)
        ->check(positiveFinite);
    app.add_option("--curve-window", request.options.curveWindow, "A curve's three points span this distance (default 20)")
        ->type_name("METRES")
        ->transform(metresUnit)
        ->check(positiveFinite);
    auto* maxGrade = app.add_option("--max-grade", "List every stretch steeper than this (4 and 4% alike; default 4, off for none)")
                         ->type_name("PERCENT|off")
                         ->transform(withUnit("%"))
                         ->check(offOrPositive);
    auto* minRadius = app.add_option("--min-radius", "List every curve tighter than this (150 and 150m alike; default 150, off "
                                     "for none); with --fit, widen such arcs")
                          ->type_name("METRES|off")
                          ->transform(metresUnit)
                          ->check(offOrPositive);
    CLI::Option* cleanTrack = nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        CLI::Option* option = app.add_option(rows[i].option, request.outputs[i], rows[i].help)->type_name("FILE")->check(notAnOption);
        if (rows[i].kind == OutputKind::points && rows[i].shownAs == nullptr) cleanTrack = option;
    }
    auto* spacingOption = app.add_option("--spacing", spacing, "Resample each segment at this spacing, 3D (not with --simplify)")
                              ->type_name("METRES")
                              ->transform(metresUnit)
                              ->check(positiveFinite);
    auto* simplifyOption = app.add_option("--simplify", simplify,
                                          "Simplify each segment within this tolerance (not with --spacing or --fit)")
                               ->type_name("METRES")
                               ->transform(metresUnit)
                               ->check(positiveFinite);
    bool fit = false;
    double maxOffset = 1;
    auto* fitOption = app.add_flag("--fit", fit,
                                   "Write the fair track on the fitted straights, transitions and arcs instead of the records, "
                                   "every --spacing METRES (1 by default)");
    app.add_option("--max-offset", maxOffset,
                   "With --fit: how far the fair track may move from the centre line to widen an arc to --min-radius "
                   "(default 1)")
        ->type_name("METRES")
        ->transform(metresUnit)
        ->check(positiveFinite)
        ->needs(fitOption);
    spacingOption->excludes(simplifyOption);
    fitOption->excludes(simplifyOption);
    std::vector<std::string> cuts;
    app.add_option("--cut", cuts,
                   "Leave these lines out of everything, as if never recorded: 2000-2400 as the report numbers them "
                   "(repeat it, or give several with commas); with several files, name the file the lines are in: "
                   "mon.dat:2000-2400")
        ->type_name("[FILE:]LINES")
        ->allow_extra_args(false)
        ->check(notAnOption);
    app.add_flag("--drop-walked-back", request.options.events.dropWalkedBack,
                 "Leave out every part walked back after a turn-round (the report marks them)");
    std::string events = "on";
    app.add_option("--events", events,
                   "on (the default), off, or the kinds not to look for, with commas: turn-round, fall, jump, "
                   "climb-in-place, vehicle-in, vehicle-out, restart")
        ->type_name("on|off|KINDS")
        ->check(notAnOption);
    app.add_flag("--split", request.split, "With --out: one file per segment, OUT-1.dat, OUT-2.dat, ...")->needs(cleanTrack);
    std::string joinOrder;
    auto* joinOption = app.add_option("--join", joinOrder,
                                      "Make the segments of every FILE one track in every output of points, as in "
                                      "trackcheck mon.dat tue.dat wed.dat --join --fit --out track.dat: in file order, each "
                                      "turned round where its far end is nearer, or in the order given (1,3,2r: r turns one "
                                      "round; segments not listed are left out), each gap bridged by a connection within "
                                      "--min-radius and --max-grade. A join refused writes nothing and says what it would "
                                      "take: record the gap again, relax the limit, turn a segment round or leave it out")
                           ->type_name("[LIST]")
                           ->expected(0, 1);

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
            one.options.maxGrade = defaultMaxGrade;
            one.options.minRadius = defaultMinRadius;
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
    if (files.empty()) {
        writeText(stderr, formatted("trackcheck: no FILE given\n%s(trackcheck --help lists the options)\n", usageText));
        return failed;
    }
    request.input = files.front();
    if (files.size() > 1 && !joinOption->count()) {
        // A file that cannot be read is the reason, before the rule on several files.
        for (const std::string& file : files) {
            const PathKind kind = pathKind(file);
            if (kind == PathKind::regularFile) continue;
            writeText(stderr, formatted("trackcheck: cannot read %s: %s\n", escapeControls(file).c_str(),
                                        kind == PathKind::missing     ? "No such file or directory"
                                        : kind == PathKind::directory ? "it is a folder, not a recording"
                                                                      : "it is not a regular file"));
            return failed;
        }
        writeText(stderr, formatted("trackcheck: several files are read together only with --join; without it, give one "
                                    "file at a time\n"));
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
    for (const std::string& cut : cuts)
        if (!readCut(cut, request.options.cut)) {
            writeText(stderr, formatted("trackcheck: --cut takes line numbers, FIRST-LAST or LINE, after FILE: to name the file, "
                                        "not \"%s\"\n", escapeControls(cut).c_str()));
            return failed;
        }
    if (const std::string problem = cutFilesProblem(request.options.cut, files); !problem.empty()) {
        writeText(stderr, formatted("trackcheck: %s\n", escapeControls(problem).c_str()));
        return failed;
    }
    if (!readEvents(events, request.options.events)) {
        writeText(stderr, formatted("trackcheck: --events takes on, off or kinds of event with commas (turn-round, fall, jump, "
                                    "climb-in-place, vehicle-in, vehicle-out, restart), not \"%s\"\n", escapeControls(events).c_str()));
        return failed;
    }
    // The same flags on the command line as on a drop, unless turned off.
    const auto threshold = [](const CLI::Option* option, double byDefault) -> std::optional<double> {
        if (!option->count()) return byDefault;
        if (option->as<std::string>() == "off") return std::nullopt;
        return option->as<double>();
    };
    request.options.maxGrade = threshold(maxGrade, defaultMaxGrade);
    request.options.minRadius = threshold(minRadius, defaultMinRadius);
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
        // Arcs are widened only to a radius asked for, never to the flag's default.
        if (minRadius->count()) options.minRadius = request.options.minRadius;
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

    if (joinOption->count()) {
        JoinPlan plan;
        if (!joinOrder.empty() && !readJoinOrder(joinOrder, plan)) {
            writeText(stderr, formatted("trackcheck: --join takes nothing or a list of segment numbers such as 1,3,2r (r turns "
                                        "one round), not \"%s\"; give the files before --join\n",
                                        escapeControls(joinOrder).c_str()));
            return failed;
        }
        if (!writesPoints) {
            writeText(stderr, formatted("trackcheck: --join makes one track of the points that --out, --csv, --geojson or "
                                        "--obj write; give one of those\n"));
            return failed;
        }
        // A connection keeps within the limits asked for, not within the flags' defaults.
        if (minRadius->count()) plan.minRadius = request.options.minRadius;
        if (maxGrade->count()) plan.maxGrade = request.options.maxGrade;
        plan.spacing = fit ? request.options.fit->spacing : spacingOption->count() ? spacing : 0;
        request.join = plan;
        request.joined.assign(files.begin() + 1, files.end());
    }

    const bool dropped = arguments.size() == 1;
    int status = failed;
    if (dropped && pathKind(request.input) == PathKind::regularFile) {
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
