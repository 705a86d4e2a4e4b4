// All or nothing, call by call: each system call a run makes fails in turn, in one process,
// and after every failure each target holds what it held before and no temporary is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "recorder/coordinate_format.h"
#include "sim/file_text.h"
#include "tests/support/test_folder.h"
#include "tests/trackcheck/faulty_system.h"
#include "trackcheck/command_line.h"

namespace fs = std::filesystem;

namespace {

using OutputsUnderFaults = InFreshFolder;

// The string is built from the length formatRecord returns, so the buffer needs no terminator.
std::string record(float x, float y, float z) {
    char line[maxRecordLength];
    return std::string(line, formatRecord(x, y, z, line));
}

// Two straight segments 60 m apart, so that --split writes two files.
std::string twoSegments() {
    std::string text;
    // Steps within a run are 1 m, while the jump from x = 199 to x = 260 is 61 m.
    for (int i = 0; i < 200; ++i) text += record(static_cast<float>(i), 0, 10);
    for (int i = 0; i < 200; ++i) text += record(static_cast<float>(260 + i), 0, 10);
    return text;
}

// Every file in the folder and what it holds, but the console's.
std::map<std::string, std::string> folderContents() {
    std::map<std::string, std::string> files;
    // Directory order is unspecified, but the map sorts by name, so two listings can be compared
    // with ==.
    for (const auto& entry : fs::directory_iterator("."))
        if (entry.path().filename() != "console.txt") files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

// One run in process, its console to console.txt: the exit status.
int runQuietly(const std::string& arguments) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < arguments.size();) {
        // After the last word find gives npos, which min turns into the text's length; `at` then
        // passes the end and the loop stops. Words part at single spaces, without quoting.
        const std::size_t space = std::min(arguments.find(' ', at), arguments.size());
        words.push_back(arguments.substr(at, space - at));
        at = space + 1;
    }
    Command command = readCommandLine(words);
    // Neither 0 nor 2, the statuses the test expects, so arguments that give no request fail it.
    if (!command.request) return -1;
    // Text still buffered from the test itself would otherwise land in console.txt after the
    // switch.
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = dup(1), err = dup(2), console = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(console, 1);
    dup2(console, 2);
    const int status = runTrackcheck(*command.request);
    // Flushed while 1 and 2 still point at console.txt; later, the run's buffered text would go to
    // the test's own console and be missing from the file.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    // The test makes many runs in one process, so descriptors kept open by each would add up.
    for (int fd : {out, err, console}) close(fd);
    return status;
}

TEST_F(OutputsUnderFaults, EachSystemCallFailingInTurnLeavesEveryTargetAsItWasAndNoTemporary) {
    const char* const commandLines[] = {
        "ride.dat --out o.dat --split --csv o.csv --json o.json --svg o.svg --report o.txt",
        "ride.dat --out o.dat --geojson o.geojson --obj o.obj --spacing 5 --json o.json",
    };
    struct Call {
        SystemCall call;
        Fault fault;
        bool renames;  // a failure while renaming into place: the targets before it are new
    };
    const Call calls[] = {
        {SystemCall::createNewFile, Fault::refused, false},
        {SystemCall::createNewFile, Fault::writesFail, false},
        {SystemCall::openFile, Fault::refused, false},
        {SystemCall::createScratchFile, Fault::refused, false},
        {SystemCall::createScratchFile, Fault::writesFail, false},
        {SystemCall::canReplace, Fault::refused, false},
        {SystemCall::replaceFile, Fault::refused, true},
        {SystemCall::replaceFiles, Fault::refused, true},
    };
    writeFile("ride.dat", twoSegments());
    // The outputs of both command lines together; those a run doesn't name must stay untouched
    // too.
    const std::vector<std::string> targets = {"o.dat", "o-1.dat", "o-2.dat",   "o.csv", "o.json",
                                              "o.svg", "o.txt",   "o.geojson", "o.obj"};
    for (const char* arguments : commandLines) {
        // Every target exists beforehand, so a run adds no new name to the folder and a plain
        // count of files later reveals a temporary.
        for (const std::string& target : targets) writeFile(target, "the player's " + target + "\n");
        const std::map<std::string, std::string> before = folderContents();
        // The previous command line's loops end with a fault armed that never struck.
        disarmSystemFaults();
        ASSERT_EQ(runQuietly(arguments), 0) << arguments << ": " << readFile("console.txt");
        const std::map<std::string, std::string> after = folderContents();
        // Were old and new contents the same, the comparisons below could not tell a replaced
        // target from an untouched one.
        ASSERT_NE(after, before) << arguments;
        int faultsStruck = 0;
        for (const Call& c : calls)
            for (int nth = 1;; ++nth) {
                // A failed rename may have left some targets new, so each round starts from the
                // old contents again.
                for (const auto& [name, text] : before) writeFile(name, text);
                armSystemFault(c.call, nth, c.fault);
                const int status = runQuietly(arguments);
                const std::string what = std::string(arguments) + ", " + systemCallName(c.call) + " #" + std::to_string(nth) +
                                         (c.fault == Fault::writesFail ? " (writes fail)" : "");
                // The run made fewer than nth such calls. With three calls, rounds 1 to 3 strike
                // and round 4 must succeed, ending the loop.
                if (!systemFaultStruck()) {
                    EXPECT_EQ(status, 0) << what;
                    break;
                }
                ++faultsStruck;
                EXPECT_EQ(status, 2) << what;
                EXPECT_NE(readFile("console.txt").find("trackcheck: "), std::string::npos) << what << ": the reason";
                const std::map<std::string, std::string> now = folderContents();
                ASSERT_EQ(now.size(), before.size()) << what << ": a temporary left behind";
                for (const auto& [name, text] : now) {
                    // A name not in `before` makes at() throw, which also fails the test.
                    const bool old = text == before.at(name), renewed = after.count(name) && text == after.at(name);
                    // A target is wholly old or, where a rename failed, wholly new; a partly
                    // written one matches neither.
                    EXPECT_TRUE(old || (c.renames && renewed)) << what << ": " << name << " holds " << text.substr(0, 80);
                }
            }
        EXPECT_GT(faultsStruck, 8) << arguments << ": every call was made at least once";
    }
    disarmSystemFaults();
}

}  // namespace
