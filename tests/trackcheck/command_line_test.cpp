// The command line read in process into a request or an answer, the gap and smoothing
// rules read and named, and the drop where nothing can be written.
#include "trackcheck/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/file_text.h"
#include "tests/support/test_folder.h"
#include "trackcheck/rules.h"

namespace {

// Splits at spaces alone, with no quoting, so no argument in the cases below can hold a space
// itself.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        // After the last space find gives npos, which min turns into the text's length: the last
        // word is still taken, and at then passes the end and stops the loop.
        const std::size_t space = std::min(text.find(' ', at), text.size());
        // A leading or doubled space is found at the word's own start and adds no empty word.
        if (space > at) out.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

// Each case states the whole expected outcome, so an option its line does not name is checked at
// its default: 4 and 150 for the limits, automatic for gap and smoothing.
TEST(CommandLine, ResolvesEachOptionIntoTheRequestWithTheFlagsAtTheirDefaultsUnlessTurnedOff) {
    struct Case {
        const char* arguments;
        std::optional<double> maxGrade, minRadius;
        bool gapAutomatic;
        double gapMetres;  // when not automatic
        SmoothRule::Mode smooth;
    };
    // A number may carry its unit (90m, 2.5%, 12m) or stand bare (30). A gap turned off is a fixed
    // rule of infinite metres, which no jump exceeds, while smoothing has an off mode of its own.
    const Case cases[] = {
        {"a.dat", 4, 150, true, 0, SmoothRule::automatic},
        {"a.dat --max-grade off --min-radius 90m", std::nullopt, 90, true, 0, SmoothRule::automatic},
        {"a.dat --max-grade 2.5% --min-radius off", 2.5, std::nullopt, true, 0, SmoothRule::automatic},
        {"a.dat --gap 12m --smooth off", 4, 150, false, 12, SmoothRule::off},
        {"a.dat --gap off --smooth 30", 4, 150, false, INFINITY, SmoothRule::fixed},
    };
    for (const Case& c : cases) {
        const Command command = readCommandLine(words(c.arguments));
        // Has to stop the test here, as the request is dereferenced below; the answer printed
        // tells why the line was refused.
        ASSERT_TRUE(command.request) << c.arguments << ": " << command.answer;
        const TrackOptions& options = command.request->options;
        EXPECT_EQ(command.request->input, "a.dat") << c.arguments;
        // Optionals are compared whole, so a limit turned off must be empty: a limit of 0 would
        // not equal nullopt.
        EXPECT_EQ(options.maxGrade, c.maxGrade) << c.arguments;
        EXPECT_EQ(options.minRadius, c.minRadius) << c.arguments;
        EXPECT_EQ(options.gap.automatic, c.gapAutomatic) << c.arguments;
        // An automatic rule's metres are not checked; the 0 in those cases only fills the column.
        if (!c.gapAutomatic) EXPECT_EQ(options.gap.metres, c.gapMetres) << c.arguments;
        EXPECT_EQ(options.smooth.mode, c.smooth) << c.arguments;
    }
    // The request built from a file name alone must agree with the command line's defaults, and
    // asks for one output per row of outputRows.
    const TrackRequest dropped = defaultRequest("b.dat");
    EXPECT_EQ(dropped.options.maxGrade, 4);
    EXPECT_EQ(dropped.options.minRadius, 150);
    EXPECT_EQ(dropped.outputs.size(), outputRows().size());
}

TEST(CommandLine, AnswersAtOnceWithTheHelpTheVersionOrTheFirstThingWrong) {
    struct Case {
        const char* arguments;
        int status;
        bool toStandardOutput;
        const char* says;
    };
    // Help and version end with status 0 on standard output, mistakes with 2 and not there. Where
    // a line holds two mistakes the earlier is named: "--gap -1 --smooth 0.5" answers about the
    // gap. A good first --cut does not hide a bad second one.
    const Case cases[] = {
        {"--help", 0, true, "--out FILE "},
        {"/?", 0, true, "usage: trackcheck FILE [options]"},
        {"--version", 0, true, "trackcheck " QUILLMOOR_VERSION},
        {"--gap 5", 2, false, "no FILE given"},
        {"a.dat --gap -1 --smooth 0.5", 2, false, "--gap takes auto, off or a positive number of metres, not \"-1\""},
        {"a.dat --smooth 0.5 --cut 9-3", 2, false, "--smooth takes auto, off or a number of metres from 1 to 10000, not \"0.5\""},
        {"a.dat --cut 1-2 --cut 9-3", 2, false, "--cut takes line numbers, FIRST-LAST or LINE, after FILE: to name the file, not \"9-3\""},
        {"a.dat --events tumble", 2, false, "--events takes on, off or kinds of event with commas"},
        {"a.dat --spacing 2", 2, false, "--spacing and --simplify thin the points"},
        {"a.dat --join 1,x --out o.dat", 2, false, "--join takes nothing or a list of segment numbers"},
        {"a.dat --split", 2, false, "--split requires --out"},
    };
    for (const Case& c : cases) {
        const Command command = readCommandLine(words(c.arguments));
        EXPECT_FALSE(command.request) << c.arguments;
        EXPECT_EQ(command.status, c.status) << c.arguments;
        EXPECT_EQ(command.answerToStandardOutput, c.toStandardOutput) << c.arguments;
        // Looks for the text anywhere in the answer, so a case may give just the telling part of a
        // longer message.
        EXPECT_NE(command.answer.find(c.says), std::string::npos) << c.arguments << ": " << command.answer;
    }
}

TEST(GapAndSmoothRules, AreReadOnceAndNamedAlikeInTheReportTheJsonAndTheDrawing) {
    struct Case {
        const char* text;
        bool reads;
        const char* brief;      // the drawing's
        const char* word;       // the JSON's; null for metres
        const char* described;  // a part of the report's
    };
    // The refused texts are zero, infinity and a number with a stray letter; their empty names are
    // never compared, since the loop moves on once the refusal is checked.
    const Case gaps[] = {
        {"auto", true, "auto", "auto", "auto, "},
        {"off", true, "off", "off", "off: no jump starts a new segment"},
        {"7.5", true, "over 7.5 m", nullptr, "fixed: longer than 7.5 m"},
        {"0", false, "", "", ""},
        {"inf", false, "", "", ""},
        {"5x", false, "", "", ""},
    };
    for (const Case& c : gaps) {
        // A new rule for each case, so nothing read from an earlier text can make a later one
        // pass.
        GapRule rule;
        ASSERT_EQ(readGapRule(c.text, rule), c.reads) << c.text;
        if (!c.reads) continue;
        EXPECT_EQ(briefGapRule(rule), c.brief) << c.text;
        const RuleValue value = ruleValue(rule);
        EXPECT_EQ(value.word == nullptr, c.word == nullptr) << c.text;
        // A mismatch in the check above does not end the test, so both pointers are tested again
        // before the words are compared.
        if (c.word != nullptr && value.word != nullptr) EXPECT_STREQ(value.word, c.word);
        if (c.word == nullptr) EXPECT_EQ(value.metres, 7.5);
        // Searching backwards from position 0 can match only at the very start, so the description
        // must begin with this text, not merely contain it.
        EXPECT_EQ(describeGapRule(rule, {}).rfind(c.described, 0), 0u) << describeGapRule(rule, {});
    }
    struct Smooth {
        const char* text;
        bool reads;
        const char* word;
    };
    // Both ends of the range are tried from either side: 1 and 10000 are read, 0.9 and 10001
    // refused. A null word marks a length in metres.
    for (const Smooth& c : {Smooth{"auto", true, "auto"}, Smooth{"off", true, "off"}, Smooth{"1", true, nullptr},
                            Smooth{"10000", true, nullptr}, Smooth{"0.9", false, ""}, Smooth{"10001", false, ""}}) {
        SmoothRule rule;
        ASSERT_EQ(readSmoothRule(c.text, rule), c.reads) << c.text;
        if (!c.reads) continue;
        const RuleValue value = ruleValue(rule);
        if (c.word == nullptr) {
            EXPECT_EQ(value.word, nullptr) << c.text;
            EXPECT_EQ(value.metres, std::stod(c.text));
            // The length must be worded as it was typed: 10000 has to appear as "over 10000 m",
            // not in exponent form.
            EXPECT_NE(describeSmoothRule(rule, false).find(std::string("over ") + c.text + " m"), std::string::npos);
        } else {
            EXPECT_STREQ(value.word, c.word);
        }
    }
}

using TrackCheckDrop = InFreshFolder;

// A drop where nothing can be written, beside the files nor in Documents: /proc takes no new
// files, even from root, and no HOME means no Documents. The reason goes to standard error.
TEST_F(TrackCheckDrop, WhereNothingCanBeWrittenSaysWhyOnStandardErrorForOneFileOrSeveral) {
    // One file and two are both tried, and either way the message names the first.
    for (const char* files : {"/proc/version", "/proc/version /proc/cpuinfo"}) {
        // The shell empties HOME for this command alone. Both streams land in the test's fresh
        // folder, each run overwriting the last one's, and input from /dev/null means a prompt
        // could not hold the test up.
        const int status =
            std::system((std::string("HOME= ") + TRACKCHECK + " " + files + " > out.txt 2> err.txt < /dev/null").c_str());
        const std::string errors = readFile("err.txt");
        // std::system gives a wait status, not the exit code: on Linux an exit with 2 comes back
        // as 512, from which WEXITSTATUS takes the 2.
        EXPECT_EQ(WEXITSTATUS(status), 2) << files << ": " << errors;
        EXPECT_NE(errors.find("trackcheck: cannot write beside /proc/version, nor in Documents\n"), std::string::npos)
            << files << ": the error stream held \"" << errors << "\"";
    }
}

}  // namespace
