// The command line into a request: each option with its conversion and checks beside it,
// then the rules between options, then the request the engine runs.
#include "trackcheck/cut_lines.h"
#include "trackcheck/command_line.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <CLI/CLI.hpp>

#include "trackcheck/option_values.h"
#include "trackcheck/rules.h"
#include "trackcheck/system.h"
#include "trackcheck/text.h"

// Turns the program's arguments into a Command that holds either a request ready to run or a text
// to print with an exit status. One CommandLineReader lives for one call: its constructor declares
// the options against its own fields, and read then parses and resolves them. CLI11 fills those
// fields during the parse, the late reads turn texts into rules, and the resolve steps run last
// because they combine several options. The order matters, since the thinning and join steps use
// limits settled by the flags step, and the join takes its spacing from the fit. The first problem
// found ends the reading with its message.
const char* const usageText =
    "usage: trackcheck FILE [options]\n"
    "Checks a recording (trainsXYZ.dat), sums it up per segment, and writes a clean track.\n"
    "FILE alone (or a file dropped on trackcheck) writes FILE's drawing and report beside it.\n";

// Gives outputs one empty path per output row, so index i means the same output in both lists. An
// empty path stands for an output not asked for. The slots have to exist before the options are
// declared, because each output option is bound to its slot.
TrackRequest defaultRequest(const std::string& input) {
    TrackRequest request;
    request.input = input;
    request.outputs.resize(outputRows().size());
    request.options.maxGrade = 4;     // percent
    request.options.minRadius = 150;  // metres
    return request;
}

namespace {

// The help: one usage line (the description's), and each option with the unit it takes.
class HelpFormatter : public CLI::Formatter {
public:
    // Returns nothing because the usage line already opens the description; CLI11's own would be a
    // second one.
    std::string make_usage(const CLI::App*, std::string) const override { return ""; }
    std::string make_description(const CLI::App* app) const override {
        // The loop drops one newline at a time while the text ends in two, so a description ending
        // in three newlines leaves with one and the option list follows without a gap.
        std::string text = CLI::Formatter::make_description(app);
        while (text.size() > 1 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
        return text;
    }
    // Shows just the unit after the option's name, such as " METRES" after --spacing. A flag like
    // --fit takes no value and FILE has an empty type name, so both show nothing.
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_type_name().empty() || option->get_items_expected_max() == 0 ? "" : " " + option->get_type_name();
    }
};

// An option whose text is read into its rule once the parse is done, in the order declared,
// so that the complaint names the first text none can read and what its option takes.
struct LateRead {
    const char* option;
    const char* takes;
    std::function<const std::string*()> unreadable;  // the first text it cannot read; null when all read
};

// Pairs the texts of an option with the rule they fill and the function that reads them. Both are
// captured by reference, because at declaration time the texts still hold their defaults; the
// parse replaces them before the reader is called. Texts and rule must therefore outlive the
// returned function and stay where they are.
template <typename Rule>
std::function<const std::string*()> readInto(const std::vector<std::string>& texts, Rule& rule,
                                             bool (*read)(const std::string&, Rule&)) {
    // Reading stops at the first text refused, with the rule keeping whatever the earlier texts
    // put in it. The pointer returned points into the texts themselves. An empty list, such as
    // --cut not given, reads as success and leaves the rule alone.
    return [&texts, &rule, read]() -> const std::string* {
        for (const std::string& text : texts)
            if (!read(text, rule)) return &text;
        return nullptr;
    };
}

// The usage text ends in a newline, so the hint about --help starts on a line of its own.
std::string complaintWithUsage(const std::string& what) {
    return formatted("trackcheck: %s\n%s(trackcheck --help lists the options)\n", what.c_str(), usageText);
}

// The options of one command line, declared in the order --help lists them, and what they
// resolve to. Each step that can find the command line wrong returns false with error() set.
class CommandLineReader {
public:
    // The options keep references to this object's fields, so the reader must stay in place from
    // here until read is done.
    explicit CommandLineReader(const std::vector<std::string>& arguments);
    Command read();

private:
    void declareRules();
    void declareOutputs();
    void declareThinning();
    void declareEventsAndJoin();
    bool resolveFiles();
    void resolveFlags();
    bool resolveThinning();
    bool resolveJoin();
    bool writesPoints() const;
    Command answer(std::string text, int status, bool toStandardOutput) const;

    // A reference, not a copy: the caller's vector has to live as long as the reader.
    const std::vector<std::string>& arguments_;
    const std::vector<OutputRow>& rows_ = outputRows();
    CLI::App app_{usageText, "trackcheck"};
    // Starts with the defaults and is written to directly by the parse, since several options are
    // bound to its fields. read moves it out at the end, so a reader serves for one read.
    TrackRequest request_ = defaultRequest("");
    std::vector<LateRead> lateReads_;
    // Options that take one text are held as lists of one, so that readInto can treat them like
    // --cut, which may have many. The parse writes to element 0 by reference, so those lists must
    // not grow or shrink.
    std::vector<std::string> files_, gap_{"auto"}, smooth_{"auto"}, cuts_, events_{"on"};
    std::string joinOrder_, error_;
    // The zeros mean nothing by themselves. Whether --spacing or --simplify was given is asked of
    // the option's count().
    double spacing_ = 0, simplify_ = 0, maxOffset_ = 1;
    bool version_ = false, fit_ = false;
    // Owned by app_; kept here to ask later whether an option was given, and to tie options to one
    // another.
    CLI::Option *maxGrade_ = nullptr, *minRadius_ = nullptr, *cleanTrack_ = nullptr, *spacingOption_ = nullptr,
                *simplifyOption_ = nullptr, *fitOption_ = nullptr, *joinOption_ = nullptr;
};

// The order of the declare calls is also a dependency: --split needs the clean track's option,
// which declareOutputs finds.
CommandLineReader::CommandLineReader(const std::vector<std::string>& arguments) : arguments_(arguments) {
    app_.allow_windows_style_options(false);  // "/proc/x" is a path; "/?" is handled by read
    app_.set_help_flag("-h,--help", "Show this help and exit");
    app_.add_flag("--version", version_, "Show the version and exit");
    app_.formatter(std::make_shared<HelpFormatter>());
    // Not marked as required, so that --version works with no file. The number of files is judged
    // in resolveFiles.
    app_.add_option("FILE", files_, "The recording to read (with --join, one or more)")->type_name("");
    declareRules();
    declareOutputs();
    declareThinning();
    declareEventsAndJoin();
}

// CLI11 puts a transform ahead of the checks, so each check sees the text after its unit has been
// dealt with. The texts of --gap and --smooth get just a light check here and are read into their
// rules after the parse.
void CommandLineReader::declareRules() {
    app_.add_option("--gap", gap_[0], "auto (the default), off, or a length: a longer jump between records starts a new segment")
        ->type_name("auto|off|METRES")
        ->transform(metresUnit)
        ->check(notAnOption);
    lateReads_.push_back(
        {"--gap", "auto, off or a positive number of metres", readInto(gap_, request_.options.gap, readGapRule)});
    app_.add_option("--smooth", smooth_[0],
                    "auto (the default), off, or a scale: wander shorter than this is sway, and the figures are "
                    "measured on the centre line without it")
        ->type_name("auto|off|METRES")
        ->transform(metresUnit)
        ->check(notAnOption);
    lateReads_.push_back({"--smooth", "auto, off or a number of metres from 1 to 10000",
                          readInto(smooth_, request_.options.smooth, readSmoothRule)});
    app_.add_option("--grade-window", request_.options.gradeWindow, "Grade is measured over this distance (default 20)")
        ->type_name("METRES")
        ->transform(metresUnit)
        ->check(positiveFinite);
    app_.add_option("--curve-window", request_.options.curveWindow, "A curve's three points span this distance (default 20)")
        ->type_name("METRES")
        ->transform(metresUnit)
        ->check(positiveFinite);
    // Bound to no variable because the value may be a number or the word off. resolveFlags reads
    // it from the option itself.
    maxGrade_ = app_.add_option("--max-grade", "List every stretch steeper than this (4 and 4% alike; default 4, off for none)")
                    ->type_name("PERCENT|off")
                    ->transform(withUnit("%"))
                    ->check(offOrPositive);
    minRadius_ = app_.add_option("--min-radius",
                                 "List every curve tighter than this (150 and 150m alike; default 150, off "
                                 "for none); with --fit, widen such arcs")
                     ->type_name("METRES|off")
                     ->transform(metresUnit)
                     ->check(offOrPositive);
}

void CommandLineReader::declareOutputs() {
    // Each option writes to the slot with its row's index, so outputs must not be resized after
    // this.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        CLI::Option* option =
            app_.add_option(rows_[i].option, request_.outputs[i], rows_[i].help)->type_name("FILE")->check(notAnOption);
        // Remembers the points output that has no shownAs text, which --split depends on.
        if (rows_[i].kind == OutputKind::points && rows_[i].shownAs == nullptr) cleanTrack_ = option;
    }
}

void CommandLineReader::declareThinning() {
    spacingOption_ = app_.add_option("--spacing", spacing_, "Resample each segment at this spacing, 3D (not with --simplify)")
                         ->type_name("METRES")
                         ->transform(metresUnit)
                         ->check(positiveFinite);
    simplifyOption_ =
        app_.add_option("--simplify", simplify_, "Simplify each segment within this tolerance (not with --spacing or --fit)")
            ->type_name("METRES")
            ->transform(metresUnit)
            ->check(positiveFinite);
    fitOption_ = app_.add_flag("--fit", fit_,
                               "Write the fair track on the fitted straights, transitions and arcs instead of the records, "
                               "every --spacing METRES (1 by default): it lies on the route over any length, and the "
                               "report says where the records lie farthest from it");
    app_.add_option("--max-offset", maxOffset_,
                    "With --fit: how far the fair track may move from the centre line to widen an arc to --min-radius "
                    "(default 1)")
        ->type_name("METRES")
        ->transform(metresUnit)
        ->check(positiveFinite)
        ->needs(fitOption_);
    // An exclusion in CLI11 works both ways, so the order of the two options on the command line
    // makes no difference. --spacing and --fit may go together: the spacing then becomes that of
    // the fair track.
    spacingOption_->excludes(simplifyOption_);
    fitOption_->excludes(simplifyOption_);
}

void CommandLineReader::declareEventsAndJoin() {
    // Without extra arguments each --cut takes exactly one text. In "--cut 20-30 mon.dat" the file
    // name is thus left to FILE instead of being taken as a second cut.
    app_.add_option("--cut", cuts_,
                    "Leave these lines out of everything, as if never recorded: 2000-2400 as the report numbers them "
                    "(repeat it, or give several with commas); with several files, name the file the lines are in: "
                    "mon.dat:2000-2400")
        ->type_name("[FILE:]LINES")
        ->allow_extra_args(false)
        ->check(notAnOption);
    lateReads_.push_back({"--cut", "line numbers, FIRST-LAST or LINE, after FILE: to name the file",
                          readInto(cuts_, request_.options.cut, readCut)});
    app_.add_flag("--drop-walked-back", request_.options.events.dropWalkedBack,
                  "Leave out every part walked back after a turn-round (the report marks them)");
    app_.add_option("--events", events_[0],
                    "on (the default), off, or the kinds not to look for, with commas: turn-round, fall, jump, "
                    "climb-in-place, vehicle-in, vehicle-out, restart")
        ->type_name("on|off|KINDS")
        ->check(notAnOption);
    lateReads_.push_back({"--events",
                          "on, off or kinds of event with commas (turn-round, fall, jump, climb-in-place, vehicle-in, "
                          "vehicle-out, restart)",
                          readInto(events_, request_.options.events, readEvents)});
    app_.add_flag("--split", request_.split, "With --out: one file per segment, OUT-1.dat, OUT-2.dat, ...")->needs(cleanTrack_);
    // The list may be left out, in which case joinOrder_ stays empty and resolveJoin keeps the
    // plan's own order. A text right after --join is taken as the list, even if it was meant as a
    // file.
    joinOption_ = app_.add_option("--join", joinOrder_,
                                  "Make the segments of every FILE one track in every output of points, as in "
                                  "trackcheck mon.dat tue.dat wed.dat --join --fit --out track.dat: in file order, each "
                                  "turned round where its far end is nearer, or in the order given (1,3,2r: r turns one "
                                  "round; segments not listed are left out), each gap bridged by a connection within "
                                  "--min-radius and --max-grade. A join refused writes nothing and says what it would "
                                  "take: record the gap again, relax the limit, turn a segment round or leave it out")
                      ->type_name("[LIST]")
                      ->expected(0, 1);
}

Command CommandLineReader::answer(std::string text, int status, bool toStandardOutput) const {
    Command command;
    command.answer = std::move(text);
    command.status = status;
    command.answerToStandardOutput = toStandardOutput;
    return command;
}

Command CommandLineReader::read() {
    // Looked for among the raw arguments before any parsing, so it brings up the help wherever it
    // stands and whatever else is wrong.
    if (std::find(arguments_.begin(), arguments_.end(), "/?") != arguments_.end()) return answer(app_.help(), allRecords, true);
    try {
        // CLI11 takes arguments from the back of the vector it is given, so they are handed over
        // last first.
        std::vector<std::string> reversed(arguments_.rbegin(), arguments_.rend());
        app_.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a kind of ParseError, so it has to be caught first; otherwise
        // --help would end as a complaint with the failed status.
        return answer(app_.help(), allRecords, true);
    } catch (const CLI::ParseError& error) {
        return answer(complaintWithUsage(error.what()), failed, false);
    }
    if (version_) return answer(formatted("trackcheck %s\n", QUILLMOOR_VERSION), allRecords, true);
    if (!resolveFiles()) return answer(error_, failed, false);
    // Defaults such as "auto" and "on" go through the same readers as typed texts. This has to
    // come before the check on cut files, because it is what fills options.cut.
    for (const LateRead& late : lateReads_)
        if (const std::string* text = late.unreadable())
            return answer(
                formatted("trackcheck: %s takes %s, not \"%s\"\n", late.option, late.takes, escapeControls(*text).c_str()),
                failed, false);
    if (const std::string problem = cutFilesProblem(request_.options.cut, files_); !problem.empty())
        return answer(formatted("trackcheck: %s\n", escapeControls(problem).c_str()), failed, false);
    // Must run before the next two steps, which copy the resolved radius and grade limits.
    resolveFlags();
    if (!resolveThinning() || !resolveJoin()) return answer(error_, failed, false);
    Command command;
    command.request = std::move(request_);
    command.status = allRecords;
    return command;
}

// One FILE, or several with --join; a file that cannot be read is the reason before the rule on several.
bool CommandLineReader::resolveFiles() {
    // The comma expression sets error_ and then returns false; the resolve steps below use the
    // same form.
    if (files_.empty()) return error_ = complaintWithUsage("no FILE given"), false;
    request_.input = files_.front();
    if (files_.size() == 1 || joinOption_->count()) return true;
    // Past this point the answer is false in any case; the loop just chooses the message. The
    // first path that is not a regular file is named, and if there is none the message is the rule
    // about --join.
    for (const std::string& file : files_) {
        const PathKind kind = pathKind(file);
        if (kind == PathKind::regularFile) continue;
        error_ = formatted("trackcheck: cannot read %s: %s\n", escapeControls(file).c_str(),
                           kind == PathKind::missing     ? "No such file or directory"
                           : kind == PathKind::directory ? "it is a folder, not a recording"
                                                         : "it is not a regular file");
        return false;
    }
    error_ = "trackcheck: several files are read together only with --join; without it, give one file at a time\n";
    return false;
}

// The same flags on the command line as on a drop, unless turned off.
void CommandLineReader::resolveFlags() {
    // Three outcomes: not given leaves the default, "off" gives no limit, and a number gives that
    // number. So --max-grade is 4 when absent, none for off and 6 for 6. The test for off comes
    // first because the word cannot be converted to a number.
    const auto threshold = [](const CLI::Option* option, std::optional<double> byDefault) -> std::optional<double> {
        if (!option->count()) return byDefault;
        if (option->as<std::string>() == "off") return std::nullopt;
        return option->as<double>();
    };
    request_.options.maxGrade = threshold(maxGrade_, request_.options.maxGrade);
    request_.options.minRadius = threshold(minRadius_, request_.options.minRadius);
}

bool CommandLineReader::writesPoints() const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].kind == OutputKind::points && !request_.outputs[i].empty()) return true;
    return false;
}

// Picks one way of thinning at most: a fit, else a spacing filter, else a simplify filter. With
// --fit the spacing goes into the fit's options and no filter is added, so the points are not
// resampled twice.
bool CommandLineReader::resolveThinning() {
    // The options' own checks ask for a positive number; this sets the floor, so 0.0005 is refused
    // and 0.001 passes. count() is tested first because a value not given is 0 and would fail.
    if ((spacingOption_->count() && spacing_ < 0.001) || (simplifyOption_->count() && simplify_ < 0.001))
        return error_ = "trackcheck: --spacing and --simplify take 0.001 metres or more\n", false;
    if ((spacingOption_->count() || simplifyOption_->count()) && !writesPoints())
        return error_ =
                   "trackcheck: --spacing and --simplify thin the points that --out, --csv, --geojson or --obj write; "
                   "give one of those\n",
               false;
    if (fit_) {
        FitOptions options;
        options.spacing = spacingOption_->count() ? spacing_ : 1;
        // Arcs are widened only to a radius asked for, never to the flag's default.
        if (minRadius_->count()) options.minRadius = request_.options.minRadius;
        options.maxOffset = maxOffset_;
        request_.options.fit = options;
        request_.fairTrack = true;
        request_.filtersShown = formatted(" (fitted, spacing %g)", options.spacing);
    } else if (spacingOption_->count()) {
        request_.filters.push_back(spacingFilter(spacing_));
        request_.filtersShown = formatted(" (spacing %g)", spacing_);
    } else if (simplifyOption_->count()) {
        request_.filters.push_back(simplifyFilter(simplify_));
        request_.filtersShown = formatted(" (simplify %g)", simplify_);
    }
    return true;
}

bool CommandLineReader::resolveJoin() {
    if (!joinOption_->count()) return true;
    JoinPlan plan;
    // In "--join mon.dat" the file name lands here as the list, which is why the message asks for
    // the files before --join.
    if (!joinOrder_.empty() && !readJoinOrder(joinOrder_, plan))
        return error_ = formatted(
                   "trackcheck: --join takes nothing or a list of segment numbers such as 1,3,2r (r turns one "
                   "round), not \"%s\"; give the files before --join\n",
                   escapeControls(joinOrder_).c_str()),
               false;
    if (!writesPoints())
        return error_ =
                   "trackcheck: --join makes one track of the points that --out, --csv, --geojson or --obj write; give "
                   "one of those\n",
               false;
    // A connection keeps within the limits asked for, not within the flags' defaults.
    if (minRadius_->count()) plan.minRadius = request_.options.minRadius;
    // With "--max-grade off" the option counts as given, so the plan gets no limit from it rather
    // than the default 4.
    if (maxGrade_->count()) plan.maxGrade = request_.options.maxGrade;
    // With --fit this is the fit's spacing, 1 unless --spacing was given; without --fit it is
    // --spacing, or 0 when that is absent. Reading options.fit relies on resolveThinning having
    // set it.
    plan.spacing = fit_ ? request_.options.fit->spacing : spacingOption_->count() ? spacing_ : 0;
    request_.join = plan;
    // The first file is already the request's input, so just the others go here; one file leaves
    // the list empty. Stepping past the first is valid because resolveFiles refuses an empty list.
    request_.joined.assign(files_.begin() + 1, files_.end());
    return true;
}

}  // namespace

Command readCommandLine(const std::vector<std::string>& arguments) { return CommandLineReader(arguments).read(); }
