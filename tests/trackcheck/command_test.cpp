// The trackcheck command as a player runs it: exit statuses and messages, hostile
// files, outputs that appear whole or not at all, exports read by real parsers, the
// drawing through a real renderer, and memory that stays bounded.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "recorder/coordinate_format.h"
#include "tests/support/test_folder.h"
#include "tests/trackcheck/command_usage.h"

namespace fs = std::filesystem;

namespace {

using TrackCheckCommand = InFreshFolder;

// The arguments are shell text, so a name holding spaces, quotes or brackets must reach this
// already quoted. Leave output null where the exit status alone matters.
int run(const std::string& arguments, std::string* output = nullptr) { return runTrackcheck(arguments, output); }

// The text is cut to the length formatRecord returns, so nothing here depends on a terminating
// zero in the buffer. Expected files are built with this too, so comparisons with it are byte for
// byte.
std::string record(float x, float y, float z) {
    char line[maxRecordLength];
    return std::string(line, formatRecord(x, y, z, line));
}

// A straight, climbing track from (0, 0) to (1000, 500).
std::string straightTrack(int points) {
    // Takes two points or more: with one, the division below would be 0 / 0 and give a NaN track.
    // The last point has t = 1 exactly, so every length ends at (1000, 500, 100), which is 90 m up
    // over 1118 m along the ground, a grade of 8.05 %.
    std::string text;
    for (int i = 0; i < points; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(points - 1);
        text += record(1000 * t, 500 * t, 10 + 90 * t);
    }
    return text;
}

// One run of the command and what it must give. The status must match exactly, while the text need
// only occur somewhere in the output, so the wording around it can change without touching the
// table.
struct CommandCase {
    const char* what;
    const char* arguments;
    int status;
    const char* says;  // a part of the output
};

// Status 0 means the run did its work, 1 that some lines are no records or no record was left to
// check, and 2 that the run was refused or could not read or write. Each row pins one status and
// one telling piece of the message.
TEST_F(TrackCheckCommand, ExitsZeroOneOrTwoWithAMessageThatGivesTheReason) {
    writeFile("good.dat", record(1, 2, 3));
    writeFile("bad.dat", record(1, 2, 3) + "1.000000 2.000000\r\n");
    fs::create_directory("folder.dat");
    // Nothing ever writes to this FIFO. A plain blocking open for reading would wait here without
    // end, so the command has to see what kind of file it is before it reads.
    ASSERT_EQ(mkfifo("fifo.dat", 0600), 0);
    // Gives the input a second name that looks like a drawing, for the row that passes it to
    // --svg. Following the link shows that the output is the recording itself.
    fs::create_symlink("good.dat", "link.svg");
    // Later rows lean on the files made above and on good.dat staying intact, although several
    // rows name it as an output by different spellings. The version row joins two string literals
    // at compile time, so QUILLMOOR_VERSION must be a literal too.
    const CommandCase cases[] = {
        {"all records", "good.dat --gap auto", 0, "good.dat: 1 record, 0 bad lines"},
        {"a bad line", "bad.dat --gap auto", 1, "bad.dat:2: a record cut off after 2 fields"},
        {"missing", "missing.dat", 2, "cannot read missing.dat: No such file or directory"},
        {"a folder", "folder.dat", 2, "cannot read folder.dat: it is a folder"},
        {"a FIFO", "fifo.dat", 2, "cannot read fifo.dat: it is not a regular file"},
        {"no FILE", "--gap 5", 2, "no FILE given"},
        {"bad gap", "good.dat --gap -1", 2, "--gap takes auto, off or a positive number"},
        {"smoothing too fine", "good.dat --smooth 0.5", 2, "--smooth takes auto, off or a number of metres from 1 to 10000"},
        {"smoothing not a number", "good.dat --smooth nan", 2, "--smooth takes auto, off"},
        {"smoothing named", "good.dat --smooth off", 0, "measured on the records (--smooth off)"},
        {"NaN for a number", "good.dat --out o.dat --spacing nan", 2, "--spacing: takes a number, not nan"},
        {"a grade in percent", "good.dat --max-grade 4%", 0, "steeper than 4 %: 0"},
        {"thinning with nothing to thin", "good.dat --spacing 1", 2, "give one of those"},
        {"gaps off", "bad.dat --gap off", 1, "gaps (off: no jump starts a new segment): 0"},
        {"nothing at all", "", 2, "Drop a recording (trainsXYZ.dat) on trackcheck"},
        {"infinity for a number", "good.dat --grade-window inf", 2, "--grade-window: takes a number, not inf"},
        {"a spacing under a millimetre", "good.dat --out o.dat --spacing 1e-100", 2, "0.001 metres or more"},
        {"a negative radius", "good.dat --min-radius -3", 2, "must be more than 0"},
        {"option as a value", "good.dat --svg --gap", 2, "takes a value, not the option --gap"},
        {"unknown option", "good.dat --frobnicate", 2, "--frobnicate"},
        {"spacing with simplify", "good.dat --out o.dat --spacing 1 --simplify 1", 2, "excludes"},
        {"split without out", "good.dat --split", 2, "requires"},
        {"output over the input", "good.dat --svg good.dat", 2, "would write over the recording"},
        {"another spelling", "good.dat --csv ./good.dat", 2, "would write over the recording"},
        {"a link to the input", "good.dat --svg link.svg", 2, "would write over the recording"},
        {"two outputs, one file", "good.dat --csv a.txt --obj a.txt", 2, "both name a.txt"},
        {"a full disk", "good.dat --svg /dev/full", 2, "cannot write /dev/full: No space left on device"},
        {"several files, one missing", "good.dat missing.dat", 2, "cannot read missing.dat: No such file or directory"},
        {"several files, one a folder", "good.dat . --gap 5", 2, "cannot read .: it is a folder, not a recording"},
        {"every record cut", "good.dat --cut 1-1000000", 1, "nothing to check: --cut left out every record"},
        {"help", "--help", 0, "usage: trackcheck FILE"},
        {"help gives each option's unit", "--help", 0, "--max-grade PERCENT"},
        {"and the file each output takes", "--help", 0, "--out FILE "},
        {"short help", "-h", 0, "--spacing"},
        {"version", "--version", 0, "trackcheck " QUILLMOOR_VERSION},
    };
    for (const CommandCase& c : cases) {
        std::string output;
        EXPECT_EQ(run(c.arguments, &output), c.status) << c.what << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.what << ": " << output;
    }
    std::string help;
    run("--help", &help);
    // The table above only shows that wanted text is there. This loop looks for words that must be
    // absent, so a help text that printed both the unit and the type would still fail.
    for (const char* never : {"Usage:", "FLOAT", "TEXT", "Excludes:", "Needs:"})
        EXPECT_EQ(help.find(never), std::string::npos) << "the help has one usage line and names units, not types: " << never;
    EXPECT_EQ(readFile("good.dat"), record(1, 2, 3)) << "the input is untouched";
    // Replacing the link itself with a new file would leave good.dat untouched and still be wrong,
    // so the link is checked separately.
    EXPECT_TRUE(fs::is_symlink("link.svg"));
    // Every write to /dev/full fails with "No space left on device", so here the report itself is
    // what cannot be written. std::system returns a wait status with the exit code in its second
    // byte: exit 2 comes back as 512, and 512 >> 8 is 2.
    EXPECT_EQ(std::system((std::string(TRACKCHECK) + " good.dat --gap auto > /dev/full 2>/dev/null").c_str()) >> 8, 2)
        << "a report that cannot be written is a failure";
}

// The first output could be written and the second cannot, since a folder has its name. The CSV
// must not be put in place until the drawing is known to have worked too.
TEST_F(TrackCheckCommand, AFailedRunLeavesNoHalfWrittenFile) {
    writeFile("track.dat", straightTrack(100));
    writeFile("old.csv", "kept\n");
    fs::create_directory("taken.svg");
    std::string output;
    EXPECT_EQ(run("track.dat --csv old.csv --svg taken.svg", &output), 2) << output;
    EXPECT_EQ(readFile("old.csv"), "kept\n");
    // Temporary files carry .part in their names, so one such name left in the folder shows that
    // the failed run did not tidy up after itself.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

// Searches subfolders as well, because outputs such as sub/x.svg can have their temporary file
// beside them. The argument only names the case in a failure message.
void expectNoTemporaryFiles(const char* what) {
    for (const auto& entry : fs::recursive_directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << what << ": " << entry.path();
}

// Comparing the names as typed would miss all of these clashes. Two outputs count as one when they
// lead to the same file, through the path, a link, or a name that --split makes up.
TEST_F(TrackCheckCommand, TwoOutputsReachingOneFileAreRefusedBeforeAnythingIsWritten) {
    writeFile("track.dat", straightTrack(100));
    fs::create_directory("sub");
    writeFile("linked.csv", "kept\n");
    // The two names below reach a file that exists already, one through a symbolic link and one as
    // a hard link. A hard link has no path to follow, so only the file's identity can tell that
    // the two are one.
    fs::create_symlink("linked.csv", "link.csv");
    fs::create_hard_link("linked.csv", "hard.csv");
    // b.csv does not exist, so there is no file whose identity could be compared. The clash shows
    // only when the links are followed by name: dangling-twice.csv to dangling.csv to b.csv.
    fs::create_symlink("b.csv", "dangling.csv");
    fs::create_symlink("dangling.csv", "dangling-twice.csv");
    const std::string here = fs::current_path().string();
    // The last field names a file the refused run must not have made. It is null where the file
    // was there beforehand; the contents of linked.csv are compared after the loop instead.
    struct Clash {
        const char* what;
        std::string arguments;
        const char* says;
        const char* notCreated;
    };
    // The message gives the clashing name as it was typed for the second option it mentions, so
    // "--csv a.csv --json ./a.csv" is reported as ./a.csv. The last row clashes only after --split
    // has turned t.dat into t-1.dat, a name that stands nowhere in --out.
    const Clash cases[] = {
        {"./ before the name", "--csv a.csv --json ./a.csv", "--csv and --json both name ./a.csv", "a.csv"},
        {"a folder and back", "--svg sub/x.svg --report sub/../sub/x.svg", "--svg and --report both name", "sub/x.svg"},
        {"an absolute path", "--geojson q.geojson --obj " + here + "/q.geojson", "--geojson and --obj both name", "q.geojson"},
        {"a symbolic link", "--csv linked.csv --json link.csv", "--csv and --json both name link.csv", nullptr},
        {"a hard link", "--csv linked.csv --obj hard.csv", "--csv and --obj both name hard.csv", nullptr},
        {"a link to a file not made yet", "--csv dangling.csv --obj b.csv", "--csv and --obj both name b.csv", "b.csv"},
        {"a link to that link", "--obj b.csv --json dangling-twice.csv", "--obj and --json both name dangling-twice.csv",
         "b.csv"},
        {"a --split file", "--out t.dat --split --csv t-1.dat", "--csv and --split both name t-1.dat", "t-1.dat"},
    };
    for (const Clash& c : cases) {
        std::string output;
        EXPECT_EQ(run("track.dat " + c.arguments, &output), 2) << c.what << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.what << ": " << output;
        // EXPECT_FALSE is a macro holding an if of its own, so the braces keep this condition
        // clear of it.
        if (c.notCreated) {
            EXPECT_FALSE(fs::exists(c.notCreated)) << c.what;
        }
        expectNoTemporaryFiles(c.what);
    }
    // The recording bears the very name that --out r.dat --split gives its first segment. Neither
    // option names the input, so the check has to cover the derived names as well.
    writeFile("r-1.dat", straightTrack(100));
    std::string output;
    EXPECT_EQ(run("r-1.dat --out r.dat --split --csv c.csv", &output), 2) << output;
    EXPECT_NE(output.find("--split r-1.dat would write over the recording it reads"), std::string::npos) << output;
    // The CSV has nothing to do with the clash, yet it must not appear either: the refusal comes
    // before any output is put in place.
    EXPECT_FALSE(fs::exists("c.csv"));
    EXPECT_EQ(readFile("r-1.dat"), straightTrack(100));
    EXPECT_EQ(readFile("linked.csv"), "kept\n");
    EXPECT_EQ(readFile("track.dat"), straightTrack(100));
}

// The failing output stands in the middle or at the end of the list, after others that could be
// written. If each file were replaced as soon as it was finished, the earlier ones would already
// have lost the player's text.
TEST_F(TrackCheckCommand, AFailureAtAnyOutputLeavesEveryEarlierFileAsItWas) {
    writeFile("track.dat", straightTrack(100));
    // keep-1.dat is the name --split gives the single segment of this track, so the second command
    // line below is covered too.
    const char* const kept[] = {"keep.dat", "keep-1.dat", "keep.csv", "keep.json", "keep.svg", "keep.txt"};
    for (const char* name : kept) writeFile(name, "the player's own\n");
    // /dev/full can be opened but not written, so these runs get past the checks on names and fail
    // while output is being produced.
    const char* const failing[] = {
        "--out keep.dat --svg /dev/full",
        "--out keep.dat --split --svg /dev/full",
        "--csv keep.csv --json /dev/full --svg keep.svg",
        "--json keep.json --report keep.txt --obj /dev/full",
        "--svg keep.svg --report /dev/full",
    };
    for (const char* arguments : failing) {
        std::string output;
        EXPECT_EQ(run(std::string("track.dat ") + arguments, &output), 2) << arguments << ": " << output;
        for (const char* name : kept) EXPECT_EQ(readFile(name), "the player's own\n") << arguments << ": " << name;
        expectNoTemporaryFiles(arguments);
    }
    // And with nothing failing, all of them are replaced.
    EXPECT_EQ(run("track.dat --out keep.dat --csv keep.csv --json keep.json --svg keep.svg --report keep.txt"), 0);
    // keep-1.dat is left out because this run has no --split and so writes keep.dat instead. This
    // loop also shows that the earlier runs failed because of /dev/full and not for some other
    // reason.
    for (const char* name : {"keep.dat", "keep.csv", "keep.json", "keep.svg", "keep.txt"})
        EXPECT_NE(readFile(name), "the player's own\n") << name;
}

// Putting a finished temporary file in place by renaming would by itself replace a link and give
// the file new permissions. These runs check that both survive, and that a FIFO, which cannot be
// replaced at all, is handled without waiting.
TEST_F(TrackCheckCommand, OutputsKeepLinksAndPermissionsAndAFifoWithoutAReaderFailsAtOnce) {
    writeFile("track.dat", straightTrack(100));
    writeFile("real.csv", "old\n");
    fs::create_symlink("real.csv", "link.csv");
    writeFile("kept.json", "old\n");
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a file made
    // afresh with default permissions would be noticed.
    fs::permissions("kept.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Opening a FIFO for writing normally waits until some program reads it. With no reader here,
    // the run has to report this and return, or the test would hang.
    ASSERT_EQ(mkfifo("nobody.obj", 0600), 0);
    std::string output;
    EXPECT_EQ(run("track.dat --csv link.csv --json kept.json", &output), 0) << output;
    EXPECT_TRUE(fs::is_symlink("link.csv")) << "the link stays a link";
    // Searching backwards from position 0 can match at the very start only, so this is a test for
    // a prefix. The same idiom is used for headers further down.
    EXPECT_EQ(readFile("real.csv").rfind("segment,line,x,y,z,distance", 0), 0u) << "and its file gets the CSV";
    EXPECT_EQ(fs::status("kept.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(run("track.dat --obj nobody.obj --csv c.csv", &output), 2) << output;
    EXPECT_NE(output.find("nobody.obj: it is a FIFO that no program is reading"), std::string::npos) << output;
    // The CSV could have been written, but the FIFO failed, and the outputs stand or fall
    // together.
    EXPECT_FALSE(fs::exists("c.csv"));
    EXPECT_EQ(run("track.dat --out one.dat --split", &output), 0) << output;
    // The track is one segment, so the message names one file and ends there; with several
    // segments it gives the first and the last.
    EXPECT_NE(output.find("written to one-1.dat\n"), std::string::npos) << output;
    // Names as long as a folder takes, one of them ending in two-byte characters.
    const std::string longName = std::string(250, 'c') + ".csv", longUtf8 = std::string(248, 'c') + "\xC3\xA9.svg";
    // Both names are 254 bytes long: 250 + 4, and 248 + 2 + 4. Simply adding .part would make 259,
    // past the usual limit of 255, so the temporary name must be shorter than that. Cutting the
    // second name has to mind its two-byte character.
    EXPECT_EQ(run("track.dat --csv " + longName + " --svg " + longUtf8, &output), 0) << output;
    EXPECT_EQ(readFile(longName).rfind("segment,line,x,y,z,distance", 0), 0u);
    EXPECT_TRUE(fs::exists(longUtf8));
    expectNoTemporaryFiles("links, permissions, FIFO");
}

// The recording is made large so that the writing lasts long enough to be caught in the middle.
// Each signal gets a fresh child, and the second starts from a folder in which the first left no
// output.
TEST_F(TrackCheckCommand, AnInterruptedRunRemovesItsTemporaryFiles) {
    {
        // The stream closes at the end of this block, so all 4 million records are on disk before
        // a child starts to read them.
        std::ofstream big("big.dat", std::ios::binary);
        std::string block;
        for (int i = 0; i < 100000; ++i) block += record(static_cast<float>(i % 1000) * 0.5f, 1, 2);
        for (int i = 0; i < 40; ++i) big << block;
    }
    for (int signal : {SIGINT, SIGTERM}) {
        const pid_t child = fork();
        if (child == 0) {
            std::freopen("/dev/null", "w", stdout);
            // The program is started directly and not through a shell, so the child's process
            // number is trackcheck's own: the signal reaches it, and the wait status is its own.
            execl(TRACKCHECK, TRACKCHECK, "big.dat", "--csv", "big.csv", "--svg", "big.svg", static_cast<char*>(nullptr));
            // Reached only if the program could not be started. _exit skips the exit handlers and
            // the buffers copied from the parent, which would otherwise run or be written twice.
            _exit(127);
        }
        // Wait until it is writing, then interrupt it.
        bool writing = false;
        // A temporary file is the sign that writing has begun. Looking about once a millisecond
        // for at most 2000 rounds keeps the test from waiting for ever when none appears.
        for (int wait = 0; wait < 2000 && !writing; ++wait) {
            for (const auto& entry : fs::directory_iterator("."))
                writing |= entry.path().filename().string().find(".part") != std::string::npos;
            if (!writing) usleep(1000);
        }
        EXPECT_TRUE(writing);
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        // The child must end by the signal itself. Tidying up and then exiting with a number would
        // not do, since the parent process could then not tell that the run was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "it ended by the signal " << signal;
        expectNoTemporaryFiles("interrupted");
        // An interrupted run must not put the CSV in place either, not even the part that was
        // finished.
        EXPECT_FALSE(fs::exists("big.csv"));
    }
}

// A file given alone is what a drop looks like, and the names of its drawing and report come from
// the recording. If one of the names is taken by a file that trackcheck does not recognise as its
// own, the pair moves to the next number.
TEST_F(TrackCheckCommand, ADroppedFileNeverReplacesThePlayersOwnFiles) {
    writeFile("route.dat", straightTrack(100));
    writeFile("route.svg", "the player's drawing\n");
    std::string output;
    EXPECT_EQ(run("route.dat", &output), 0) << output;
    EXPECT_EQ(readFile("route.svg"), "the player's drawing\n");
    EXPECT_NE(output.find("so these are route (2)"), std::string::npos) << output;
    // This name was free. It stays unused because the drawing had to move, and a report numbered
    // differently from its drawing would be hard to match up.
    EXPECT_FALSE(fs::exists("route-report.txt")) << "the pair moves together";
    const std::string drawing = readFile("route (2).svg");
    EXPECT_NE(drawing.find("<!-- trackcheck drawing of route.dat, fingerprint "), std::string::npos);
    EXPECT_EQ(readFile("route (2)-report.txt").rfind("trackcheck report of route.dat (fingerprint ", 0), 0u);
    // Dropped again, trackcheck replaces its own pair; a report it wrote for another recording is not its own.
    EXPECT_EQ(run("route.dat", &output), 0) << output;
    // The pair numbered 2 was recognised and written over, so repeated drops do not pile up
    // numbered copies.
    EXPECT_FALSE(fs::exists("route (3).svg"));
    // copy.dat has 50 points where route.dat has 100. The report copied in below was written by
    // trackcheck, but for the other recording, so it must be kept like any file of the player's.
    writeFile("copy.dat", straightTrack(50));
    fs::copy_file("route (2)-report.txt", "copy-report.txt");
    EXPECT_EQ(run("copy.dat", &output), 0) << output;
    EXPECT_TRUE(fs::exists("copy (2)-report.txt")) << "route.dat's report is not copy.dat's";
    // Its own drawing dropped by mistake, and several recordings dropped at once.
    EXPECT_EQ(run("'route (2).svg'", &output), 2) << output;
    // The argument is quoted for the shell because of its space and brackets. Reading the drawing
    // as a recording would only list bad lines, so the message says what to drop instead.
    EXPECT_NE(output.find("this is trackcheck's drawing; drop the recording (.dat) instead"), std::string::npos) << output;
    writeFile("one.dat", straightTrack(30));
    writeFile("two.dat", straightTrack(40));
    EXPECT_EQ(run("one.dat two.dat", &output), 0) << output;
    // Each recording gets a pair named after itself, so two files dropped together do not end up
    // in one report.
    EXPECT_TRUE(fs::exists("one.svg") && fs::exists("two-report.txt")) << output;
    EXPECT_NE(readFile("two-report.txt").find("steeper than 4 %"), std::string::npos) << "a dropped file's default flags";
}

// A name for the shell, whatever it holds.
std::string quoted(const std::string& name) {
    // Within single quotes the shell takes everything literally except the quote itself. Each one
    // is therefore written as a closing quote, an escaped quote and an opening quote: it's becomes
    // 'it'\''s'.
    return "'" + std::regex_replace(name, std::regex("'"), "'\\''") + "'";
}

// The drawing names its recording inside an XML comment, where two hyphens in a row are not
// allowed. The pair must still be recognised on the next drop, whatever was done to the name to
// make it fit there.
TEST_F(TrackCheckCommand, ADropKnowsItsOwnPairByNameAndFingerprintAndKeepsWhatThePlayerEdited) {
    // Names a comment cannot hold raw, and names that XML escapes: three drops, one pair, a drawing any reader opens.
    for (const std::string stem : {"route--final", "Bahn & Gleis's \"<x>\"", "end-"}) {
        // The first stem holds a double hyphen, the second has the characters XML reserves
        // together with both kinds of quote, and the third ends in a hyphen, which would run into
        // the end of a comment.
        writeFile(stem + ".dat", straightTrack(100));
        std::string output;
        // The first drop makes the pair and the next two must recognise it. A name changed on
        // writing but compared unchanged would show up as a pair numbered 2.
        for (int drop = 0; drop < 3; ++drop) ASSERT_EQ(run(quoted(stem + ".dat"), &output), 0) << output;
        EXPECT_TRUE(fs::exists(stem + ".svg") && fs::exists(stem + "-report.txt")) << stem;
        EXPECT_FALSE(fs::exists(stem + " (2).svg")) << stem << ": its own pair replaced, not a second one";
        // The drawing is read by two separate parsers, this one and Python's below, so the result
        // does not hang on what one of them lets pass.
        EXPECT_EQ(std::system(("xmllint --noout " + quoted(stem + ".svg")).c_str()), 0) << stem;
        EXPECT_EQ(std::system(("python3 -c \"import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])\" " + quoted(stem + ".svg")).c_str()),
                  0)
            << stem;
    }
    // An edit of either file makes the pair the player's: the next drop writes "STEM (2)", and the edit stays.
    struct Edit {
        const char* what;
        const char* file;
        // Takes the file's text and returns the edited text. It is a plain function pointer, so
        // the lambdas in the table must not capture anything.
        std::string (*change)(std::string);
    };
    // Two of the edits keep the file's length: "Segments" for "segments" and one colour for
    // another, so comparing sizes would miss them. If the text to be changed is not found, replace
    // throws, so an edit cannot silently do nothing.
    const Edit edits[] = {
        {"notes added to the report", "route-report.txt", [](std::string t) { return t + "my notes: the bridge is here\n"; }},
        {"a line of the report changed", "route-report.txt", [](std::string t) { return t.replace(t.find("segments:"), 8, "Segments"); }},
        {"the drawing's colours changed", "route.svg", [](std::string t) { return t.replace(t.find("#313695"), 7, "#000000"); }},
        {"the report saved with CR LF line ends", "route-report.txt",
         [](std::string t) { return std::regex_replace(t, std::regex("\n"), "\r\n"); }},
    };
    for (const Edit& e : edits) {
        // Clears both pairs so that each edit starts with a first drop. A pair left by the edit
        // before would shift the numbers.
        fs::remove_all("route.svg"), fs::remove_all("route-report.txt"), fs::remove_all("route (2).svg"), fs::remove_all("route (2)-report.txt");
        writeFile("route.dat", straightTrack(100));
        std::string output;
        ASSERT_EQ(run("route.dat", &output), 0) << output;
        const std::string edited = e.change(readFile(e.file));
        writeFile(e.file, edited);
        // The second drop finds one edited file. Although its partner is unchanged, both new files
        // must go to number 2.
        ASSERT_EQ(run("route.dat", &output), 0) << output;
        EXPECT_EQ(readFile(e.file), edited) << e.what << ": the player's edit stays";
        EXPECT_TRUE(fs::exists("route (2).svg") && fs::exists("route (2)-report.txt")) << e.what << ": " << output;
        EXPECT_NE(output.find("or that were edited since"), std::string::npos) << output;
        // On the third drop the edited pair still blocks the plain name, but number 2 is as
        // trackcheck left it and may be written over, so no number 3 appears.
        ASSERT_EQ(run("route.dat", &output), 0) << output;
        EXPECT_FALSE(fs::exists("route (3).svg")) << e.what << ": trackcheck's own (2), unchanged, is replaced";
    }
}

// The limits hold with or without other options, and only the word off lifts them. A number may
// carry its own unit, a percent sign for grades and m for lengths, and the wrong unit is refused,
// not ignored.
TEST_F(TrackCheckCommand, FlagsAreFourPercentAnd150MetresEverywhereUnlessTurnedOffAndOptionsTakeTheirUnits) {
    writeFile("good.dat", straightTrack(400));
    // The first two rows repeat one command because a row checks one piece of text. Counts are
    // matched up to the line end, so that 1 cannot pass for 10. The whole track climbs at 8.05 %
    // in a straight line: one steep stretch at limits of 3 % and 4 %, and no curve.
    const CommandCase cases[] = {
        {"an option, no flags asked", "good.dat --json good.json", 0, "steeper than 4 %: 1\n"},
        {"and curves", "good.dat --json good.json", 0, "curves tighter than 150 m: 0\n"},
        {"grades off", "good.dat --max-grade off", 0, "grades not checked (--max-grade off)\n"},
        {"curves off", "good.dat --min-radius off", 0, "curves not checked (--min-radius off)\n"},
        {"a grade in percent", "good.dat --max-grade 3%", 0, "steeper than 3 %: 1\n"},
        {"a radius in metres", "good.dat --min-radius 150m", 0, "curves tighter than 150 m: 0\n"},
        {"windows in metres", "good.dat --grade-window 25m --curve-window 30m", 0, "grade over 25 m and curve radius over 30 m"},
        {"a gap in metres", "good.dat --gap 5m", 0, "gaps (fixed: longer than 5 m): 0"},
        {"a spacing in metres", "good.dat --out o.dat --spacing 2.5m", 0, "(spacing 2.5) written to o.dat"},
        {"a radius in percent", "good.dat --min-radius 150%", 2, "--min-radius: takes a number, not 150%"},
        {"a grade in metres", "good.dat --max-grade 3m", 2, "--max-grade: takes a number, not 3m"},
        {"a unit alone", "good.dat --min-radius m", 2, "--min-radius: takes a number, not m"},
        {"an empty output name", "good.dat --out ''", 2, "--out: takes a file name, not an empty one"},
        {"an empty drawing name", "good.dat --svg ''", 2, "--svg: takes a file name, not an empty one"},
        {"standard output twice", "good.dat --out - --csv -", 2, "--out and --csv both name -"},
        {"standard output split", "good.dat --out - --split", 2, "--split writes a file a segment, not standard output"},
        {"the report to standard output", "good.dat --report -", 0, "report written to standard output\n"},
    };
    for (const CommandCase& c : cases) {
        std::string output;
        EXPECT_EQ(run(c.arguments, &output), c.status) << c.what << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.what << ": " << output;
    }
    // good.json comes from the first rows of the table. A failed assertion makes python3 exit with
    // a status other than 0, which is what std::system hands back; the s after the comma prints
    // the summary.
    EXPECT_EQ(std::system("python3 -c \"import json; s = json.load(open('good.json')); "
                          "assert s['maxGrade'] == 4 and s['minRadius'] == 150 and s['steepStretchCount'] == 1, s\""),
              0);

    // --out -: the clean track on standard output, byte for byte, and the report on the error stream.
    const int status = std::system((std::string(TRACKCHECK) + " good.dat --out - > track.txt 2> report.txt").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Without thinning, a track of one segment must come out unchanged. A single line of the
    // report on the same stream would break the equality.
    EXPECT_EQ(readFile("track.txt"), readFile("good.dat"));
    EXPECT_NE(readFile("report.txt").find("written to standard output"), std::string::npos) << readFile("report.txt");
    // A lone dash means the stream, so no file by that name may be made.
    EXPECT_FALSE(fs::exists("-"));
}

// The limit used for flagging and the radius used for widening share one option. The default may
// flag an arc but must not reshape the fitted track; only a value the player typed does that.
TEST_F(TrackCheckCommand, TheFitWidensArcsOnlyToARadiusAskedForOnTheCommandLine) {
    // A drive along an R 60 arc, which the flags' default of 150 m would otherwise widen.
    std::string text;
    // The drive is 3000 steps of 0.1 m, straight except between 80 m and 160 m, where the heading
    // turns by 1/60 rad a metre. That comes to 80 / 60 = 1.33 rad in all, about 76 degrees.
    double x = 0, y = 0, heading = 0;
    for (int i = 0; i < 3000; ++i) {
        const double s = i * 0.1;
        heading += (s > 80 && s < 160 ? 1 / 60.0 : 0) * 0.1;
        x += 0.1 * std::cos(heading), y += 0.1 * std::sin(heading);
        text += record(static_cast<float>(x), static_cast<float>(y), 5);
    }
    writeFile("drive.dat", text);
    std::string plain, asked;
    EXPECT_EQ(run("drive.dat --fit --out a.dat", &plain), 0) << plain;
    EXPECT_EQ(plain.find("--min-radius"), std::string::npos) << "nothing widened nor said to be kept: " << plain;
    EXPECT_NE(plain.find("curves tighter than 150 m: 1"), std::string::npos) << "though flagged: " << plain;
    // Going from R 60 to R 80 between the same straights would move the middle of the arc by about
    // 20 x (1 / cos 0.667 - 1) = 5.4 m. That is far beyond the 0.2 m allowed, so the arc is kept
    // and the report says so.
    EXPECT_EQ(run("drive.dat --fit --out b.dat --min-radius 80 --max-offset 0.2", &asked), 0) << asked;
    std::smatch arc;
    ASSERT_TRUE(std::regex_search(asked, arc, std::regex("arc ([0-9]+) \\(R [0-9.]+ m\\) kept"))) << asked;
    // The number captured from the message is looked up in the list of elements with its indent
    // and colon, so that 2 cannot match inside 12. The arc has to stand under the same number in
    // both places.
    EXPECT_NE(asked.find("      " + arc[1].str() + ": arc "), std::string::npos) << "the arc's number is its number in the list: " << asked;
}

// Fixes the wording a player reads: units, singulars, what a figure was measured over, and the
// closing summary. Rows with a fifth field also name a phrase that would be wrong for that
// recording.
TEST_F(TrackCheckCommand, TheReportSaysWhatItMeasuredInPlainWordsAndEndsWithWhatNeedsAttention) {
    writeFile("one.dat", record(1, 2, 3));
    // The thousand good records put the bad line at 1001, which is the number the closing summary
    // must give. The same track also climbs at 8 %, so that summary has two things to list.
    writeFile("bad.dat", straightTrack(1000) + "oops\r\n");
    // Steps of 0.001 rad at R 100 lie 0.1 m apart. The height stays the same, so nothing but the
    // curve can be flagged.
    writeFile("curve.dat", [] {  // 100 m along an R 100 arc
        std::string t;
        for (int i = 0; i < 1000; ++i) t += record(static_cast<float>(100 * std::sin(i * 0.001)), static_cast<float>(100 - 100 * std::cos(i * 0.001)), 5);
        return t;
    }());
    // 400 records half a metre apart end at 199.5 m, the figure expected in the numbered list of
    // elements.
    writeFile("flat.dat", [] {
        std::string t;
        for (int i = 0; i < 400; ++i) t += record(static_cast<float>(i * 0.5f), 0, 5);
        return t;
    }());
    writeFile("empty.dat", "");
    // One unreadable line and one empty line. The file has contents but no record, and the report
    // must close as it does for an empty file.
    writeFile("nothing.dat", "oops\r\n\r\n");
    std::string thinned;
    // The thinned recording is made by the command itself, so the row that reads it depends on
    // this run having worked.
    ASSERT_EQ(run("flat.dat --out thinned.dat --spacing 10", &thinned), 0) << thinned;
    struct ReportCase {
        const char* what;
        const char* arguments;
        int status;
        const char* says;
        // Text that must not occur, where the line would be out of place for this recording.
        const char* never;  // or null
    };
    // curve.dat bends at R 100, tighter than the default limit of 150 m, and still exits 0: flags
    // are reported but do not change the status. Only bad lines or the lack of any record make it
    // 1. The row about what comes last pins whole lines with their order and indent.
    const ReportCase cases[] = {
        {"the singular", "one.dat --gap 5", 0, "one.dat: 1 record, 0 bad lines, 0 consecutive duplicates\n", nullptr},
        {"a recording is no thinned track", "flat.dat --gap auto", 0, "smoothed over 10 m\n", "a thinned track on its points"},
        {"a thinned track is", "thinned.dat --gap auto", 0, "(--smooth auto: a thinned track on its points)", nullptr},
        {"no gaps to leave out", "flat.dat --gap off", 0, "(3D; as recorded", "gaps left out"},
        {"the elements numbered", "flat.dat --gap 5", 0, "      1: straight 0.0-199.5 m", nullptr},
        {"the tightest curve is the window's", "curve.dat", 0, "over the 20 m curve window", nullptr},
        {"and an arc's radius the element's", "curve.dat", 0, "an arc's radius fits the whole arc", nullptr},
        {"what needs attention, last", "bad.dat --gap 5", 1,
         "needs your attention:\n  1 line that is not a record, the first at line 1001 (listed at the top)\n"
         "  1 stretch steeper than 4 % (listed above)\nexit status 1 (some lines are not records)\n", nullptr},
        {"or nothing", "flat.dat --gap 5", 0, "nothing needs your attention; exit status 0 (every line is a record)\n", nullptr},
        {"an empty file", "empty.dat --gap 5", 1, "nothing to check: the file holds no records\n", nullptr},
        {"only bad lines", "nothing.dat --gap 5", 1, "nothing to check: the file holds no records\n", nullptr},
        {"a fit's small offsets", "flat.dat --fit --out f.dat", 0, " mm from it (line ", "0.00 m"},
    };
    for (const ReportCase& c : cases) {
        std::string output;
        EXPECT_EQ(run(c.arguments, &output), c.status) << c.what << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.what << ": " << output;
        if (c.never) {
            EXPECT_EQ(output.find(c.never), std::string::npos) << c.what << ": " << output;
        }
    }
    std::string output;
    run("bad.dat --gap 5", &output);
    const std::string last = "exit status 1 (some lines are not records)\n";
    // The status line must be the very end of the output, so that the last thing on the screen
    // tells how the run went. Anything printed after it makes this fail.
    EXPECT_EQ(output.substr(output.size() - last.size()), last) << "the last words: " << output;
}

TEST_F(TrackCheckCommand, TheBadLineListStopsAtFiftyAndCountsTheRest) {
    // Fifty is the last count with nothing left over, 51 leaves one line and tests the singular,
    // and 52 leaves two and tests the plural.
    for (int bad : {50, 51, 52}) {
        std::string text = straightTrack(20);
        for (int i = 0; i < bad; ++i) text += "oops\r\n";
        writeFile("bad.dat", text);
        std::string output;
        EXPECT_EQ(run("bad.dat --gap 5", &output), 1) << output;
        const std::regex listing("bad\\.dat:[0-9]+: ");
        // Counts the lines listed with the file's name and a line number. It must be 50 each time,
        // neither one short at the limit nor one over it.
        EXPECT_EQ(std::distance(std::sregex_iterator(output.begin(), output.end(), listing), std::sregex_iterator()), 50) << bad;
        // At exactly fifty nothing is left to count, so the extra line must not appear at all, not
        // even with a zero.
        const std::string more = bad == 50 ? "" : bad == 51 ? "... and 1 more bad line\n" : "... and 2 more bad lines\n";
        EXPECT_EQ(output.find("... and"), more.empty() ? std::string::npos : output.find(more)) << bad << output;
    }
}

// The fit works on smoothed and shortened stretches, so its first and last elements could easily
// miss the ends of a segment. Here the first must start on the segment's first line and the last
// must end on its last.
TEST_F(TrackCheckCommand, TheAlignmentCoversEverySegmentFromItsFirstLineToItsLast) {
    std::string text;
    for (int i = 0; i < 6000; ++i) text += record(static_cast<float>(i * 0.05), static_cast<float>(0.2 * std::sin(i * 0.05)), 5);
    for (int i = 0; i < 3000; ++i) text += record(static_cast<float>(500 + i * 0.05), 30, 5);
    writeFile("two.dat", text);
    ASSERT_EQ(run("two.dat --json two.json"), 0);
    EXPECT_EQ(std::system("python3 -c \"import json; s = json.load(open('two.json'))['segments']; assert len(s) == 2; "
                          "assert all(g['alignment'][0]['fromLine'] == g['firstLine'] and "
                          "g['alignment'][-1]['toLine'] == g['lastLine'] for g in s), s\""),
              0);
}

// GDAL reads the GeoJSON in game metres, by the README's own commands.
TEST_F(TrackCheckCommand, GdalReadsTheGeoJsonInGameMetresByTheReadmesCommands) {
    // The GDAL tools are optional on a build machine. Without them the test is skipped and not
    // failed, and both are looked up first so that it does not stop halfway.
    if (std::system("command -v ogr2ogr > /dev/null && command -v ogrinfo > /dev/null") != 0)
        GTEST_SKIP() << "ogr2ogr and ogrinfo (gdal-bin) are not installed";
    writeFile("track.dat", straightTrack(400));
    ASSERT_EQ(run("track.dat --geojson track.geojson"), 0);
    // The commands as the README gives them.
    ASSERT_EQ(std::system("ogrinfo -al -so track.geojson > info.txt 2>&1"), 0) << readFile("info.txt");
    const std::string info = readFile("info.txt");
    // The extent must be the two ends of the track to the last decimal, with no change of axis
    // order or scale. GeoJSON readers take coordinates for longitude and latitude unless told
    // otherwise, so the next checks look at the coordinate system.
    EXPECT_NE(info.find("Extent: (0.000000, 0.000000) - (1000.000000, 500.000000)"), std::string::npos) << info;
    EXPECT_NE(info.find("ENGCRS[\"game metres\""), std::string::npos) << "a local CRS in metres, not WGS 84: " << info;
    EXPECT_EQ(info.find("WGS 84"), std::string::npos) << info;
    ASSERT_EQ(std::system("ogr2ogr -f GPKG track.gpkg track.geojson > convert.txt 2>&1"), 0) << readFile("convert.txt");
    ASSERT_EQ(std::system("ogrinfo -al -so track.gpkg > gpkg.txt 2>&1"), 0);
    EXPECT_NE(readFile("gpkg.txt").find("Extent: (0.000000, 0.000000) - (1000.000000, 500.000000)"), std::string::npos)
        << readFile("gpkg.txt");
    // -a_srs only labels the output with a coordinate system, while -t_srs would convert the
    // coordinates. The extent therefore has to be the same as before.
    ASSERT_EQ(std::system("ogr2ogr -a_srs EPSG:3857 track-3857.gpkg track.geojson > assign.txt 2>&1"), 0) << readFile("assign.txt");
    ASSERT_EQ(std::system("ogrinfo -al -so track-3857.gpkg > assigned.txt 2>&1"), 0);
    EXPECT_NE(readFile("assigned.txt").find("Extent: (0.000000, 0.000000) - (1000.000000, 500.000000)"), std::string::npos)
        << "assigned, not transformed: the metres stay" << readFile("assigned.txt");
}

TEST_F(TrackCheckCommand, ARenameIntoPlaceThatFailsIsAFailureAndLeavesNoTemporaryFile) {
    // Here, and in the other tests that use LD_PRELOAD, the test is left out under a sanitizer.
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "the sanitizer's runtime must come first; a preloaded library cannot";
    writeFile("track.dat", straightTrack(50));
    writeFile("keep.svg", "old\n");
    // The assignments stand before the command, so the shell sets them for this one run. The
    // preloaded library makes the rename onto keep.svg fail, a moment at which the drawing is
    // finished and only the last step is left.
    const std::string command = std::string("QUILLMOOR_FAIL_RENAME_TO=keep.svg LD_PRELOAD=") + TRUNCATING_READ + " " +
                                TRACKCHECK + " track.dat --svg keep.svg > out.txt 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = readFile("out.txt");
    EXPECT_EQ(WEXITSTATUS(status), 2) << output;
    EXPECT_NE(output.find("cannot write keep.svg: Permission denied"), std::string::npos) << output;
    // The old drawing is still there because the failed rename did not touch it, and the finished
    // new one must be thrown away with its temporary name.
    EXPECT_EQ(readFile("keep.svg"), "old\n");
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

// The files are finished by now and are being renamed one after another. A hundred files from
// --split belong together, so an interrupt among them may take effect only once all of them are in
// place, while an option that has not begun stays as it was.
TEST_F(TrackCheckCommand, AnInterruptDuringTheRenamesLeavesEachOptionAllOldOrAllNew) {
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "the sanitizer's runtime must come first; a preloaded library cannot";
    std::string text;
    // Each pair of records lies half a metre apart and the next pair begins 99.5 m further on.
    // With --gap 10 that makes a hundred segments of two records, and so the files t-1.dat to
    // t-100.dat.
    for (int i = 0; i < 100; ++i) text += record(static_cast<float>(i) * 100, 0, 0) + record(static_cast<float>(i) * 100 + 0.5f, 0, 0);
    writeFile("many.dat", text);
    for (int i = 1; i <= 100; ++i) writeFile("t-" + std::to_string(i) + ".dat", "old\n");
    for (const char* name : {"j.json", "r.txt"}) writeFile(name, "old\n");
    // Interrupted just after the fiftieth --split file is renamed into place.
    const std::string command = std::string("QUILLMOOR_INTERRUPT_AFTER_RENAME_TO=t-50.dat LD_PRELOAD=") + TRUNCATING_READ +
                                " " + TRACKCHECK + " many.dat --gap 10 --out t.dat --split --json j.json --report r.txt > out.txt 2>&1";
    const int status = std::system(command.c_str());
    // std::system goes through a shell. If the shell replaced itself with the command, the signal
    // shows in the wait status; if it waited for the command, it exits with 128 + 2 = 130. Either
    // is an end by the interrupt.
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 128 + SIGINT) << readFile("out.txt");
    // The interrupt comes after t-50.dat, yet t-51.dat to t-100.dat must be new as well. Stopping
    // at once would leave a track that is half old and half new.
    for (int i = 1; i <= 100; ++i) EXPECT_NE(readFile("t-" + std::to_string(i) + ".dat"), "old\n") << "t-" << i << ".dat";
    EXPECT_NE(readFile("j.json"), "old\n") << "committed before the --split files";
    EXPECT_EQ(readFile("r.txt"), "old\n") << "committed after them";
    expectNoTemporaryFiles("interrupted in the renames");
}

// With no thread to be had, or only some of those it asks for, trackcheck does on the threads it
// has what it would on the others: every output the same. The drive is long enough for every
// thread trackcheck starts: the reading, the walk's front, the windows, the figures, the fair track.
TEST_F(TrackCheckCommand, WithFewerThreadsThanItAsksForItWritesTheSame) {
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "the sanitizer's runtime must come first; a preloaded library cannot";
    std::string text;
    double x = 0, y = 0, heading = 0;
    for (int i = 0; i < 60000; ++i) {  // 30 km at half a metre a tick, a curve every 5 km
        // The last 500 m of every 5 km are a curve of R 800, to the right and to the left in turn
        // by the parity of the 5 km stretch. The rest is straight, so the fit finds a number of
        // elements to work on.
        const double s = i * 0.5, k = std::fmod(s, 5000) > 4500 ? (static_cast<int>(s / 5000) % 2 ? -1 : 1) / 800.0 : 0;
        heading += k * 0.5;
        x += 0.5 * std::cos(heading), y += 0.5 * std::sin(heading);
        text += record(static_cast<float>(x), static_cast<float>(y), 10);
    }
    writeFile("drive.dat", text);
    // The reference run, with as many threads as trackcheck likes. The runs below must match both
    // of its files to the byte.
    ASSERT_EQ(run("drive.dat --fit --out all.dat --json all.json"), 0);
    for (const char* atMost : {"0", "1", "2", "4"}) {
        // Removed before each limit, or a refusal noted under the limit before would pass for one
        // under this limit.
        std::remove("refused.txt");
        const std::string command = std::string("QUILLMOOR_THREADS_AT_MOST=") + atMost +
                                    " QUILLMOOR_THREADS_REFUSED_TO=refused.txt LD_PRELOAD=" + TRUNCATING_READ + " " + TRACKCHECK +
                                    " drive.dat --fit --out few.dat --json few.json > out.txt 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 0) << atMost << " threads: " << readFile("out.txt");
        // Something in this file shows that a thread was asked for and denied. Without that, equal
        // outputs would say nothing about running short of threads.
        EXPECT_FALSE(readFile("refused.txt").empty()) << atMost << " threads: none was refused";
        // Compares with == inside EXPECT_TRUE, so that a difference reports the limit and does not
        // print two files of 60,000 records.
        EXPECT_TRUE(readFile("few.dat") == readFile("all.dat")) << atMost << " threads";
        EXPECT_TRUE(readFile("few.json") == readFile("all.json")) << atMost << " threads";
    }
}

TEST_F(TrackCheckCommand, AnInputCutWhileItIsReadWritesNothing) {
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "the sanitizer's runtime must come first; a preloaded library cannot";
    // The shift binds tighter than the comparison, so the text grows until it holds at least 3
    // MiB. The file then takes several reads, and one in the middle can be picked for the cut.
    std::string text;
    while (text.size() < 3u << 20) text += straightTrack(1000);
    writeFile("keep.csv", "old\n");
    // Read 2 is the walk's second megabyte; read 5 is the drawing's first, after the walk's four.
    for (const auto& [at, outputs] : {std::pair{"2", " --csv keep.csv"}, {"5", " --csv keep.csv --svg cut.svg"}}) {
        // Written again for each round, because the run before has cut the file short.
        writeFile("cut.dat", text);
        std::string output;
        // The preloaded library shortens cut.dat at the chosen read, as if another program had
        // truncated it at that moment. The read number decides which pass over the file is hit, so
        // a change in the order or size of reads would need other numbers here.
        const std::string command = std::string("QUILLMOOR_TRUNCATE=cut.dat QUILLMOOR_TRUNCATE_AT=") + at +
                                    " LD_PRELOAD=" + TRUNCATING_READ + " " + TRACKCHECK +
                                    " cut.dat" + outputs + " > out.txt 2>&1";
        const int status = std::system(command.c_str());
        output = readFile("out.txt");
        EXPECT_EQ(WEXITSTATUS(status), 2) << "cut before read " << at << ": " << output;
        // A shorter file is not taken for a shorter recording. The run has to notice that the end
        // moved and fail, and no output made from the first part may be put in place.
        EXPECT_NE(output.find("cut.dat changed while it was read"), std::string::npos) << output;
        EXPECT_EQ(readFile("keep.csv"), "old\n");
        EXPECT_FALSE(fs::exists("cut.svg"));
        expectNoTemporaryFiles(at);
    }
}

// Follows one walk through the fit and all that comes out of it: the drawing, the report, the
// track file read back as a recording, and the summary. Expected values come from the arc's true
// radius of 60 m.
TEST_F(TrackCheckCommand, TheFairTrackComesInTheRecordersFormatAndReadsBackAsTheSameRoute) {
    // A walk along a 60 m radius arc between straights, with a little sway.
    std::string text;
    // 12,000 steps of 1.3 / 60 m, about 2.2 cm each, make 260 m: 80 m straight, an 80 m arc and
    // 100 m straight.
    double x = 0, y = 0, heading = 0;
    for (int i = 0; i < 12000; ++i) {
        const double s = i * 1.3 / 60;
        heading += (s > 80 && s < 160 ? 1 / 60.0 : 0) * 1.3 / 60;
        x += 1.3 / 60 * std::cos(heading), y += 1.3 / 60 * std::sin(heading);
        // A sway of 20 cm to either side, repeating every 8 m. It is added at right angles to the
        // heading, along (-sin, cos), so it shifts the records sideways without changing the path
        // they follow.
        const double sway = 0.2 * std::sin(s * 2 * M_PI / 8);
        text += record(static_cast<float>(x - sway * std::sin(heading)), static_cast<float>(y + sway * std::cos(heading)), 5);
    }
    writeFile("walk.dat", text);
    std::string output;
    // --min-radius 80 asks for a wider arc and --max-offset 0.5 forbids it, as the middle of the
    // arc would have to move by more than 5 m. The arc must therefore stay near R 60 and be
    // flagged.
    EXPECT_EQ(run("walk.dat --fit --out fair.dat --json walk.json --svg walk.svg --min-radius 80 --max-offset 0.5", &output), 0)
        << output;
    const std::string drawing = readFile("walk.svg");
    EXPECT_NE(drawing.find("curvature along the track"), std::string::npos);
    EXPECT_NE(drawing.find("fill=\"#007a38\" text-anchor=\"middle\">R 60 m<"), std::string::npos)
        << "the arc, tighter than --min-radius 80, labelled once with its tightest";
    EXPECT_NE(output.find("arc"), std::string::npos) << output;
    EXPECT_NE(output.find("would move the track"), std::string::npos) << "the arc cannot be widened so far: " << output;
    EXPECT_NE(output.find("points in 1 segment (fitted, spacing 1) written to fair.dat"), std::string::npos) << output;
    // Every line is a record as the recorder writes it, a metre apart.
    const std::string fair = readFile("fair.dat");
    std::size_t lines = 0;
    // Each round takes one line, and the next starts two bytes on, past the CR LF. A line ended in
    // another way would not be counted, which the count after the loop would show.
    for (std::size_t at = 0, next; (next = fair.find("\r\n", at)) != std::string::npos; at = next + 2, ++lines) {
        float fx, fy, fz;
        // The result counts the three numbers only, so a missing 0 at the end would go unnoticed
        // here. The comparison below catches it, because writing the three numbers again must give
        // the whole line back, byte for byte.
        ASSERT_EQ(std::sscanf(fair.c_str() + at, "%f %f %f 0", &fx, &fy, &fz), 3);
        EXPECT_EQ(fair.substr(at, next + 2 - at), record(fx, fy, fz)) << "line " << lines + 1;
    }
    // The walk is 260 m and the points lie a metre apart, so about 260 lines are expected. The
    // bound leaves a little room for how the ends fall.
    EXPECT_GT(lines, 250u);
    // The fitted track is read back as a recording of its own. It must have no bad lines, no
    // repeats and no gaps.
    EXPECT_EQ(run("fair.dat --min-radius 80", &output), 0) << output;
    EXPECT_NE(output.find("0 bad lines, 0 consecutive duplicates"), std::string::npos) << output;
    EXPECT_NE(output.find("segments: 1,"), std::string::npos) << output;
    // The heading grows along the arc, which is a turn to the left. The three elements are the
    // ones the walk was built from, so the sway must not have been taken for curves of its own.
    EXPECT_EQ(std::system("python3 -c \"import json; s = json.load(open('walk.json'))['segments'][0]; "
                          "a = [e['type'] for e in s['alignment']]; assert a == ['straight', 'arc', 'straight'], a; "
                          "assert abs(s['alignment'][1]['radius'] - 60) < 3, s['alignment'][1]; "
                          "assert s['alignment'][1]['direction'] == 'left'; assert s['gradeSections'][0]['percent'] == 0\""),
              0);
    // Widened where --max-offset allows it.
    EXPECT_EQ(run("walk.dat --fit --out wide.dat --min-radius 65 --max-offset 3", &output), 0) << output;
    EXPECT_NE(output.find("widened to --min-radius"), std::string::npos) << output;
    // A fitted track is laid at an even spacing, so thinning by --simplify is refused beside it
    // and not quietly ignored.
    EXPECT_EQ(run("walk.dat --fit --out f.dat --simplify 1", &output), 2) << "--fit with --simplify: " << output;
}

// The name holds a letter outside ASCII, which has to come through unchanged in both file names
// and in the messages. The bad line makes the status 1, and the drawing and report are written all
// the same.
TEST_F(TrackCheckCommand, AFileAloneGetsItsDrawingAndReportBesideIt) {
    writeFile("Strecke_Süd.dat", straightTrack(100) + "oops\r\n");
    std::string output;
    EXPECT_EQ(run("Strecke_Süd.dat", &output), 1) << output;
    EXPECT_NE(output.find("drawing written to Strecke_Süd.svg"), std::string::npos) << output;
    // A hundred good records come first, so the bad line is number 101.
    EXPECT_NE(readFile("Strecke_Süd-report.txt").find("Strecke_Süd.dat:101: expected 4 fields"), std::string::npos);
    EXPECT_EQ(std::system("xmllint --noout Strecke_Süd.svg"), 0);

    // Where the folder cannot be written, they go to Documents, and it says so.
    fs::create_directories("home/Documents");
    // HOME is given as a full path, since the message must name the folder exactly as the player
    // would look for it.
    const std::string home = fs::absolute("home").string();
    // /proc takes no new files, even from root.
    const int status = std::system(("HOME=" + home + " " + TRACKCHECK + " /proc/version > out.txt 2>&1").c_str());
    output = readFile("out.txt");
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("is not writable, so the drawing and report went to " + home + "/Documents"), std::string::npos)
        << output;
    // The input has no extension to drop, so the names are built from the whole of its name.
    EXPECT_TRUE(fs::exists("home/Documents/version.svg"));
    EXPECT_TRUE(fs::exists("home/Documents/version-report.txt"));
}

// What python3 makes of each export.
TEST_F(TrackCheckCommand, ExportsReadWithRealParsersAndSplitFilesCarryTheirSegments) {
    std::string text = straightTrack(400);
    text += record(5000, 5000, 0) + record(5000.5f, 5000, 0) + record(5001, 5000, 0.5f);
    writeFile("track.dat", text);
    // A segment of one record is a GeoJSON Point, an OBJ point.
    writeFile("lone.dat", straightTrack(50) + record(9000, 9000, 9));
    // The last record lies about 12 km from the track, so a gap limit of 100 m leaves it alone in
    // a segment. A LineString needs two positions, so that segment has to be another type of
    // geometry.
    ASSERT_EQ(run("lone.dat --gap 100 --geojson lone.geojson --smooth off"), 0);
    EXPECT_EQ(std::system("python3 -c \"import json; f = json.load(open('lone.geojson'))['features']; "
                          "assert [x['geometry']['type'] for x in f] == ['LineString', 'Point'], f; "
                          "assert f[1]['geometry']['coordinates'] == [9000, 9000, 9], f[1]\""),
              0);
    std::string output;
    ASSERT_EQ(run("track.dat --gap 100 --out clean.dat --split --csv t.csv --geojson t.geojson --obj t.obj --json t.json "
                  "--max-grade 5",
                  &output),
              0)
        << output;
    EXPECT_NE(output.find("403 records -> 403 points in 2 segments written to clean-1.dat .. clean-2.dat"),
              std::string::npos)
        << output;
    // Without thinning, the split files are the input cut in two, so joining them gives the
    // recording back byte for byte.
    EXPECT_EQ(readFile("clean-1.dat"), straightTrack(400));
    EXPECT_EQ(readFile("clean-2.dat"), record(5000, 5000, 0) + record(5000.5f, 5000, 0) + record(5001, 5000, 0.5f));
    // With --split the name given to --out is only a pattern for the numbered files, and no file
    // gets that name itself.
    EXPECT_FALSE(fs::exists("clean.dat"));
    // EOF in quotes keeps the shell from expanding anything, so Python sees the backslashes as
    // written. The first segment ends at a distance of sqrt(1000² + 500² + 90²) = 1121.651 m, so
    // distance is measured in three dimensions, while the 8.05 % is 90 m over the 1118 m on the
    // ground. OBJ numbers vertices from 1 through the whole file, so the second line starts at
    // 401.
    const char* check = R"(python3 - <<'EOF'
import csv, json
rows = list(csv.DictReader(open('t.csv')))
assert list(rows[0].keys()) == ['segment', 'line', 'x', 'y', 'z', 'distance'], rows[0]
assert len(rows) == 403 and rows[400]['segment'] == '2' and rows[400]['line'] == '401', rows[400]
assert abs(float(rows[399]['distance']) - 1121.651) < 0.01, rows[399]
g = json.load(open('t.geojson'))
assert g['type'] == 'FeatureCollection' and len(g['features']) == 2
f = g['features'][1]
assert f['geometry']['type'] == 'LineString' and f['geometry']['coordinates'][0] == [5000, 5000, 0], f
assert f['properties'] == {'segment': 2, 'firstLine': 401, 'lastLine': 403, 'length': 1.207}, f['properties']
s = json.load(open('t.json'))
for key in ['file', 'records', 'duplicates', 'gap', 'totalLength', 'badLines', 'gaps', 'segments']:
    assert key in s, key
assert s['records'] == 403 and s['gap'] == 100 and s['gaps'][0]['fromLine'] == 400, s
seg = s['segments'][0]
assert abs(seg['steepestClimb']['percent'] - 8.05) < 0.01 and seg['tightestCurve'] is None, seg
assert s['steepStretches'][0]['firstLine'] == 1, s['steepStretches']
obj = open('t.obj').read().split('\n')
assert obj[0].startswith('#') and sum(1 for l in obj if l.startswith('v ')) == 403
lines = [l for l in obj if l.startswith('l ')]
assert len(lines) == 2 and lines[1] == 'l 401 402 403', lines
EOF)";
    EXPECT_EQ(std::system(check), 0);
}

// The printed report stops after fifty bad lines, but the JSON summary is meant for programs and
// must hold all 200. The odd bytes check that it stays readable whatever a bad line contains.
TEST_F(TrackCheckCommand, TheJsonSummaryListsEveryBadLineAsValidUtf8) {
    std::string text = record(1, 2, 3);
    // \xE9 and \xFF are not valid UTF-8 where they stand, and the quote and the backslash have a
    // meaning inside JSON strings. The first group must be replaced and the second escaped.
    for (int i = 0; i < 200; ++i) text += "caf\xE9 \xFF<\"\\\r\n";
    writeFile("bad.dat", text);
    ASSERT_EQ(run("bad.dat --json s.json"), 1);
    // Python stops on the first byte that is not UTF-8, so loading the file at all is part of the
    // check. The last bad line is number 201 because one good record comes first.
    EXPECT_EQ(std::system("python3 -c \"import json; s = json.load(open('s.json', encoding='utf-8')); "
                          "assert len(s['badLines']) == 200 and s['badLines'][199]['line'] == 201, s['badLines'][-1]\""),
              0);
    // The gaps and segments go through scratch files: where none can be made, that is the failure given.
    EXPECT_EQ(std::system((std::string("TMPDIR=") + fs::current_path().string() + "/missing " + TRACKCHECK +
                           " bad.dat --json u.json > out.txt 2>&1").c_str()) >> 8, 2);
    EXPECT_NE(readFile("out.txt").find("cannot write a scratch file in"), std::string::npos) << readFile("out.txt");
    // The scratch file fails before the summary can be completed, so the JSON must not be there in
    // part.
    EXPECT_FALSE(fs::exists("u.json"));
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

// The temporary folder is shared with other programs, so names in it may be taken already, by
// anything. Scratch files must not open, follow or remove what they find there.
TEST_F(TrackCheckCommand, ScratchFilesTakeNamesOfTheirOwnAndFollowNoLink) {
    writeFile("track.dat", straightTrack(100));
    fs::create_directories("scratch/trackcheck-list.json.d");
    fs::create_directory("elsewhere");
    ASSERT_EQ(mkfifo("scratch/trackcheck-list.json", 0600), 0);
    // All three links point to a file that does not exist. Opening one of these names for writing
    // would create elsewhere/taken, and the folder checked at the end would no longer be empty.
    for (const char* name : {"trackcheck-XXXXXX", ".trackcheck-list.json.part", "trackcheck-list.json.d/x"})
        fs::create_symlink(fs::current_path() / "elsewhere/taken", fs::path("scratch") / name);
    const std::string tmp = "TMPDIR=" + fs::current_path().string() + "/scratch ";
    // Three runs in a row, so that something left by one would be in the way of the next. Opening
    // the FIFO for writing would hang the first of them.
    for (int runs = 0; runs < 3; ++runs) {
        EXPECT_EQ(std::system((tmp + TRACKCHECK + " track.dat --json s.json > out.txt 2>&1").c_str()) >> 8, 0)
            << readFile("out.txt");
        EXPECT_EQ(std::system("python3 -c \"import json; assert len(json.load(open('s.json'))['segments']) == 1\""), 0);
    }
    EXPECT_TRUE(fs::is_empty("elsewhere")) << "no link was followed";
    std::size_t left = 0;
    // Counts names that begin with "trackcheck". The link whose name starts with a dot is not
    // counted, and the link inside the folder is not at this level, so three of the five things
    // planted remain.
    for (const auto& entry : fs::directory_iterator("scratch")) left += entry.path().filename().string().find("trackcheck") == 0;
    EXPECT_EQ(left, 3u) << "only the FIFO, the folder and a link are there; no scratch file is left behind";
}

// Runs trackcheck with its standard output a pipe that nobody reads; its exit status.
int runIntoAClosedPipe(const std::string& arguments) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    // Closed before the fork, so neither process holds a read end and the first write to the pipe
    // fails without any question of timing.
    close(ends[0]);
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 1);
        std::freopen("err.txt", "w", stderr);
        // exec makes the shell turn into trackcheck, so the status waited for is trackcheck's own
        // and not the shell's account of it.
        execl("/bin/sh", "sh", "-c", (std::string("exec ") + TRACKCHECK + " " + arguments).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    int status = 0;
    waitpid(child, &status, 0);
    // An end by SIGPIPE would come back as 128 + 13 = 141. The caller expects 2, so trackcheck has
    // to meet the broken pipe as a failed write and report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Standard output and a FIFO both lose their reader while trackcheck is at work. What matters is
// that the other outputs, some perhaps finished by then, are not put in place.
TEST_F(TrackCheckCommand, AReaderThatQuitsEarlyFailsTheRunAndLeavesEveryFileAsItWas) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += "bad\r\n";
    text += straightTrack(100000);
    writeFile("big.dat", text);
    fs::create_directory("scratch");
    // Sets TMPDIR for the processes started below, and the destructor takes it away again even
    // when an ASSERT leaves the test early. Later tests in the same process then do not inherit a
    // folder that is gone.
    struct ScratchHere {  // for the children of this test only, however it ends
        ScratchHere() { setenv("TMPDIR", (fs::current_path() / "scratch").c_str(), 1); }
        ~ScratchHere() { unsetenv("TMPDIR"); }
    } scratchHere;
    const char* const kept[] = {"c.dat", "j.json", "s.svg"};
    for (const char* name : kept) writeFile(name, "the player's own\n");
    EXPECT_EQ(runIntoAClosedPipe("big.dat --out c.dat --json j.json --svg s.svg"), 2) << "| head -1";
    EXPECT_NE(readFile("err.txt").find("cannot write the report to standard output: Broken pipe"), std::string::npos)
        << readFile("err.txt");

    // A FIFO output whose reader takes a little and goes.
    ASSERT_EQ(mkfifo("reader.obj", 0600), 0);
    // Opened before trackcheck starts: a FIFO that no program reads fails at once.
    const int fifo = open("reader.obj", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    const pid_t reader = fork();
    if (reader == 0) {
        char some[1000];
        // Until a writer comes, read returns 0, and with a writer but no data it returns -1. Both
        // mean wait a millisecond and try again. The first bytes end the loop, and the process
        // leaves with the rest unread.
        for (int wait = 0; wait < 20000 && read(fifo, some, sizeof some) <= 0; ++wait) usleep(1000);
        _exit(0);
    }
    // The child must hold the only read end. If this copy stayed open, the FIFO would still have a
    // reader, and trackcheck would wait for room in it instead of getting a broken pipe.
    close(fifo);
    std::string output;
    EXPECT_EQ(run("big.dat --obj reader.obj --out c.dat --json j.json", &output), 2) << output;
    EXPECT_NE(output.find("cannot write reader.obj: Broken pipe"), std::string::npos) << output;
    // Collects the reader, so that no finished child is left behind.
    waitpid(reader, nullptr, 0);
    for (const char* name : kept) EXPECT_EQ(readFile(name), "the player's own\n") << name;
    expectNoTemporaryFiles("a reader that quit");
    EXPECT_TRUE(fs::is_empty("scratch")) << "no scratch file left behind";
}

// A picture with three bytes a pixel, red, green and blue, row by row from the top left.
struct Pixels {
    int width = 0, height = 0;
    std::string rgb;
};

// Draws with rsvg-convert and turns the result into a PPM, which is simple enough to read here.
// The name goes to the shell as it is, so it must hold no spaces or quotes.
Pixels render(const std::string& svg) {
    EXPECT_EQ(std::system(("rsvg-convert " + svg + " -o render.png && pngtopnm render.png > render.ppm").c_str()), 0);
    Pixels image;
    std::ifstream file("render.ppm", std::ios::binary);
    std::string magic;
    int maximum = 0;
    file >> magic >> image.width >> image.height >> maximum;
    // One whitespace byte separates the header from the pixels and has to be taken singly. Reading
    // on with >> would also skip pixel bytes that happen to look like whitespace.
    file.get();
    // Widened before multiplying, so the size of a large picture is worked out in std::size_t and
    // not in int.
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    file.read(image.rgb.data(), static_cast<std::streamsize>(image.rgb.size()));
    return image;
}

// Looks through a square of 2 x radius + 1 pixels a side for an exact match. Blended pixels at the
// edge of a stroke do not count, so the line must be thick enough to have a pixel of its full
// colour.
bool colourNear(const Pixels& image, int x, int y, int radius, unsigned colour) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = x + dx, py = y + dy;
            // The square may reach past the border of the picture, and those places are passed
            // over.
            if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
            const auto* p = reinterpret_cast<const unsigned char*>(&image.rgb[(static_cast<std::size_t>(py) * image.width + px) * 3]);
            // Packs the three bytes as 0xRRGGBB, so 49, 54 and 149 give 0x313695. They are read as
            // unsigned char, because a negative char would spoil the upper bits.
            if (((unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2]) == colour) return true;
        }
    return false;
}

// Text in the SVG cannot show where a line ends up, so this looks at rendered pixels. Image rows
// count downwards: 500 m north takes the end from row 430 up to row 80, and 1000 m east takes it
// from column 60 to column 760.
TEST_F(TrackCheckCommand, ARealRendererDrawsTheTrackWhereItIsAndTheProfileBelow) {
    // At 0.7 px a metre the start (0, 0) is at pixel (60, 430) and the end at (760, 80).
    writeFile("track.dat", straightTrack(2000));
    ASSERT_EQ(run("track.dat --svg track.svg"), 0);
    ASSERT_EQ(std::system("xmllint --noout track.svg"), 0) << "not well-formed XML";
    EXPECT_NE(readFile("track.svg").find("viewBox=\"0 0 "), std::string::npos);
    const Pixels image = render("track.svg");
    ASSERT_EQ(image.width, 1120);
    EXPECT_TRUE(colourNear(image, 60, 430, 14, 0x313695)) << "the lowest band's colour at the start";
    EXPECT_TRUE(colourNear(image, 760, 80, 14, 0xd73027)) << "the highest band's colour at the end";
    // This corner lies below the end of the track and right of its start. A drawing mirrored top
    // to bottom would end here.
    EXPECT_FALSE(colourNear(image, 760, 430, 14, 0xd73027)) << "nothing drawn where the track is not";
    // The square covers columns 320 to 500 and rows 630 to 810, a wide net that only asks for the
    // profile to be somewhere under the map.
    EXPECT_TRUE(colourNear(image, 410, 635 + 85, 90, 0x333333)) << "the height profile under the map";
}

// Every number in the drawing's attribute, in order.
std::vector<double> attributeValues(const std::string& svg, const std::string& attribute) {
    std::vector<double> values;
    // The name is found as plain text, so x would match inside cx as well. Callers who need one
    // attribute alone put a space before it. atof starts after the opening quote and stops at the
    // closing one.
    for (std::size_t at = svg.find(attribute + "=\""); at != std::string::npos; at = svg.find(attribute + "=\"", at + 1))
        values.push_back(std::atof(svg.c_str() + at + attribute.size() + 2));
    return values;
}

// The centres of the start circles and the end squares, in drawing pixels.
std::vector<std::pair<double, double>> marks(const std::string& svg, const std::string& opening) {
    // The drawing has other circles and rectangles too. A start is known by its green fill and an
    // end by its width of 8, so changing either in the drawing means changing it here.
    std::vector<std::pair<double, double>> found;
    for (std::size_t at = svg.find(opening); at != std::string::npos; at = svg.find(opening, at + 1)) {
        const std::size_t end = svg.find('>', at);
        const std::string element = svg.substr(at, end - at);
        const bool start = opening == "<circle" && element.find("#1a9641") != std::string::npos;
        const bool segmentEnd = opening == "<rect" && element.find("width=\"8\"") != std::string::npos;
        if (!start && !segmentEnd) continue;
        // at(0) throws if the element lacks the attribute, which fails the test instead of
        // comparing an invented position.
        const double x = attributeValues(element, start ? " cx" : " x").at(0);
        const double y = attributeValues(element, start ? " cy" : " y").at(0);
        // A circle is placed by its centre but a rectangle by its top left corner, so half of its
        // 8 px is added to make the two comparable.
        found.push_back(start ? std::pair{x, y} : std::pair{x + 4, y + 4});
    }
    return found;
}

// On a crowded map some labels find no room. They may move to a list in the drawing but must not
// vanish, so each number is looked for in both places.
TEST_F(TrackCheckCommand, TheDrawingNumbersEveryStartAndGapAndReadsAtAnySize) {
    // 21 short walks in a row, 40 m apart: every start numbered and every gap named.
    std::string walks;
    for (int w = 0; w < 21; ++w)
        for (int i = 0; i < 60; ++i) walks += record(static_cast<float>(w * 70 + i * 0.5), static_cast<float>(w % 3 * 20), 5);
    writeFile("walks.dat", walks);
    ASSERT_EQ(run("walks.dat --svg walks.svg"), 0);
    const std::string svg = readFile("walks.svg");
    EXPECT_NE(svg.find("21 segments, 20 gaps"), std::string::npos);
    // The list is there only when something did not fit. Without it the text stays empty and every
    // label has to be on the map.
    const std::size_t unlabelled = svg.find("no room to label on the map");
    const std::string list = unlabelled == std::string::npos ? "" : svg.substr(unlabelled);
    // A name in the list: whole, between spaces, commas or tags.
    auto listed = [&](const std::string& name) {
        // The characters around the name keep 1 from matching inside 21 or g1.
        return std::regex_search(list, std::regex("[ >]" + name + "[,<]"));
    };
    for (int n = 1; n <= 21; ++n) {
        // The whole run of attributes is matched, because a bare number between tags could just as
        // well be a grid line or a figure on the profile.
        const bool onMap = svg.find("fill=\"#1a9641\" text-anchor=\"middle\">" + std::to_string(n) + "</text>") != std::string::npos;
        EXPECT_TRUE(onMap || listed(std::to_string(n))) << "start " << n;
        // Gap n lies between walk n and walk n + 1, so the last walk has none after it.
        if (n < 21) {
            const std::string gap = "g" + std::to_string(n);
            EXPECT_TRUE(svg.find(">" + gap + "</text>") != std::string::npos || listed(gap)) << "gap " << n;
        }
    }
    EXPECT_EQ(marks(svg, "<circle").size(), 21u) << "each start marked";
    EXPECT_EQ(marks(svg, "<rect").size(), 21u) << "and each end";

    // Text no smaller than 11 px in a window 1000 px wide.
    const double width = std::atof(svg.c_str() + svg.find("viewBox=\"0 0 ") + 13);
    ASSERT_GT(width, 0);
    const std::vector<double> sizes = attributeValues(svg, "font-size");
    ASSERT_FALSE(sizes.empty());
    // Font sizes are in the drawing's own units, so they are scaled to a window 1000 px wide. On a
    // drawing 1120 units wide, the smallest size allowed is 11 x 1.12 = 12.32.
    for (double size : sizes) EXPECT_GE(size * 1000 / width, 11) << "font-size " << size << " of " << width;

    // A walk, a jump of 2 km, a drive: each drawn in a panel of its own at its own scale.
    std::string twoPlaces;
    // The walk covers 100 m and the drive 900 m, starting at (2000, 1500). One common scale for
    // both would shrink the walk to a speck.
    for (int i = 0; i < 4000; ++i) twoPlaces += record(static_cast<float>(i * 0.025), static_cast<float>(std::sin(i / 500.0)), 5);
    for (int i = 0; i < 3000; ++i) twoPlaces += record(static_cast<float>(2000 + i * 0.3), static_cast<float>(1500 + i * 0.1), 8);
    writeFile("two.dat", twoPlaces);
    ASSERT_EQ(run("two.dat --svg two.svg"), 0);
    const std::string two = readFile("two.svg");
    EXPECT_NE(two.find("each panel at its own scale"), std::string::npos);
    const auto starts = marks(two, "<circle"), ends = marks(two, "<rect");
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_GT(std::hypot(ends[0].first - starts[0].first, ends[0].second - starts[0].second), 150)
        << "the 100 m walk fills its panel, not 30 px of a 2 km map";
    // From the walk's last record to the drive's first it is 1900 m across, 1499 m up the map and
    // 3 m in height, which gives 2420.2 m.
    EXPECT_NE(two.find(">2420.2 m</text>"), std::string::npos) << "the jump labelled with its length, between the panels";

    // Cut lines and repeats in the side table; flagged stretches with their figure, on the map
    // and on the profile; a grid in game coordinates; and the singular.
    writeFile("climb.dat", straightTrack(400) + "12.5\r\n" + record(1000, 500, 100) + record(1000, 500, 100));
    // The cut line makes the status 1, and the drawing is still written. The two extra records
    // stand on the track's last point, so they count as repeats and not as movement.
    ASSERT_EQ(run("climb.dat --svg climb.svg --max-grade 4", nullptr), 1);
    const std::string climb = readFile("climb.svg");
    EXPECT_NE(climb.find("1 segment, 0 gaps"), std::string::npos);
    EXPECT_NE(climb.find("1 bad line, cut off"), std::string::npos);
    EXPECT_NE(climb.find("2 repeats"), std::string::npos);
    const std::size_t figure = climb.find(">+8.0 %</text>");
    ASSERT_NE(figure, std::string::npos) << "the climb's figure (90 m over 1118 m: 8.0 %)";
    // The search goes on just after the first hit. The first copy of the figure and this one are
    // the labels on the map and on the profile.
    EXPECT_NE(climb.find(">+8.0 %</text>", figure + 1), std::string::npos) << "on the profile too";
    EXPECT_NE(climb.find("<g fill=\"#8a8a8a\""), std::string::npos);
    EXPECT_NE(climb.find(">500</text>"), std::string::npos) << "a grid line labelled in game metres";
}

TEST_F(TrackCheckCommand, TheDrawingStaysSmallAndValidWhateverTheRecords) {
    // A million records; then a gap between every two of them; then hostile coordinates and names.
    writeFile("long.dat", straightTrack(1000000));
    std::string output;
    ASSERT_EQ(run("long.dat --svg long.svg", &output), 0) << output;
    // Written out point by point, a million records would take many megabytes. The limit therefore
    // holds only if the drawing keeps no more than can be seen.
    EXPECT_LT(fs::file_size("long.svg"), 64u * 1024);
    // The records lie about 1.1 mm apart, over ten times the gap limit of 0.1 mm, so there are
    // nearly a million gaps to draw.
    ASSERT_EQ(run("long.dat --gap 0.0001 --svg gaps.svg", &output), 0) << output;
    EXPECT_LT(fs::file_size("gaps.svg"), 512u * 1024) << "bounded by the canvas, not the gaps";

    // Past the float range a coordinate is a bad line; at its edge the drawing still holds.
    writeFile("extreme.dat", "-1" + std::string(308, '0') + ".000000 5.000000 -1e0 0\r\n" + "1" + std::string(308, '0') +
                                 ".000000 -" + std::string(300, '9') + ".5 1.000000 0\r\n" + record(-FLT_MAX, FLT_MAX, 3) +
                                 record(FLT_MAX, -FLT_MAX, -FLT_MAX) + record(0, 0, 3));
    // A 1 with 308 zeros fits a double but not a float, whose largest value is about 3.4e38, so
    // those lines are bad. The records at plus and minus FLT_MAX are good, yet the distance
    // between them is beyond float, so the drawing and the fit have to reckon with more range than
    // that.
    EXPECT_EQ(run("extreme.dat --svg extreme.svg --fit --out extreme-fair.dat", &output), 1) << output;
    EXPECT_NE(output.find("extreme.dat:2: first field (x) is beyond the game's float range"), std::string::npos) << output;
    EXPECT_EQ(std::system("xmllint --noout extreme.svg"), 0);
    const std::string svg = readFile("extreme.svg");
    // A coordinate that overflowed on the way would be printed as nan or inf. XML would accept
    // that, so well-formed output alone does not show it.
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);

    // A shuttle back and forth over one kilometre, a thousand times: the canvas bounds the drawing.
    std::string shuttle;
    // 101,000 records go over the same ground on seven lines a metre apart. They lie far apart in
    // time but fall on the same few pixels.
    for (int trip = 0; trip < 1000; ++trip)
        for (int i = 0; i <= 100; ++i) shuttle += record(static_cast<float>(trip % 2 ? 1000 - 10 * i : 10 * i), static_cast<float>(trip % 7), 2);
    writeFile("shuttle.dat", shuttle);
    ASSERT_EQ(run("shuttle.dat --svg shuttle.svg --smooth off"), 0);
    EXPECT_LT(fs::file_size("shuttle.svg"), 64u * 1024);
    // Control characters in a name are written out, not dropped or passed on.
    writeFile("a\x1b[31mred.dat", straightTrack(10));
    ASSERT_EQ(run("'a\x1b[31mred.dat' --svg control.svg", &output), 0) << output;
    // The escape byte appears as the four characters \x1b. Passed on raw, it would turn the
    // terminal's text red, and XML does not allow it at all.
    EXPECT_NE(readFile("control.svg").find("font-size=\"20\">a\\x1b[31mred.dat"), std::string::npos) << "in the title";
    EXPECT_EQ(readFile("control.svg").find('\x1b'), std::string::npos);
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << "nor on the terminal";

    // \xE9 alone is an accented e in Latin-1 but not valid UTF-8, and the other three characters
    // are reserved in XML.
    writeFile("caf\xE9<&>.dat", straightTrack(10));
    ASSERT_EQ(run("'caf\xE9<&>.dat' --svg name.svg", &output), 0) << output;
    EXPECT_EQ(std::system("xmllint --noout name.svg && python3 -c \"open('name.svg', encoding='utf-8').read()\""), 0);
    // The stray byte must come out as EF BF BD, the UTF-8 form of the replacement character
    // U+FFFD, and the rest as XML entities.
    EXPECT_NE(readFile("name.svg").find("caf\xEF\xBF\xBD&lt;&amp;&gt;.dat"), std::string::npos);
}

// The kernel's count of what one run used, for that child alone, so that other tests
// running beside it change little.
struct rusage childUsage(const std::string& arguments) { return commandUsage(std::string(TRACKCHECK) + " " + arguments); }

// Peak memory of one run.
long peakKilobytes(const std::string& arguments) { return childUsage(arguments).ru_maxrss; }

// Whether a file holds text, read a block at a time.
bool fileContains(const char* path, const std::string& text) {
    // Meant for outputs too large to load whole. It keeps one block and a short tail in memory,
    // however long the file is.
    std::ifstream in(path, std::ios::binary);
    std::string window;
    char block[1 << 16];
    // The last block is usually short, which makes read fail although bytes arrived. Checking
    // gcount as well keeps that block from being dropped.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        window.append(block, static_cast<std::size_t>(in.gcount()));
        if (window.find(text) != std::string::npos) return true;
        // Keeps the last text.size() bytes, so a match that begins in one block and ends in the
        // next is still found.
        window.erase(0, window.size() > text.size() ? window.size() - text.size() : 0);
    }
    return false;
}

// Each file strains something different: the length of a line, the number of bad lines, the number
// of segments, and the number of records inside a window. Limits are in kilobytes, as Linux
// reports peak memory, so 32 * 1024 is 32 MB.
TEST_F(TrackCheckCommand, MemoryStaysBoundedOnHostileFiles) {
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory hides the program's own";
    {
        // The line end comes only after a hundred blocks of 1 MiB. A reader that stored whole
        // lines would have to hold all of it.
        std::ofstream spaces("spaces.dat", std::ios::binary);
        const std::string block(1 << 20, ' ');
        for (int i = 0; i < 100; ++i) spaces << block;
        spaces << "\n";
        std::ofstream bad("bad.dat", std::ios::binary);
        for (int i = 0; i < 10000000; ++i) bad << "x\n";
    }
    EXPECT_LT(peakKilobytes("spaces.dat"), 32 * 1024) << "a 100 MB line";
    EXPECT_LT(peakKilobytes("bad.dat"), 32 * 1024) << "10 million bad lines";
    {
        std::ofstream jumps("jumps.dat", std::ios::binary);
        // Three records lie 0.25 m apart and the next three start 50 m further on. A million
        // records make 333,333 full groups and one single record, hence 333,334 segments.
        for (int i = 0; i < 1000000; ++i)
            jumps << record(static_cast<float>(i / 3 % 1000 * 50 + i % 3 * 0.25), static_cast<float>(i / 3000 * 30), 10);
    }
    EXPECT_LT(peakKilobytes("jumps.dat --json j.json --svg j.svg --report j.txt"), 64 * 1024)
        << "a jump every third record: 333,334 segments";
    EXPECT_TRUE(fileContains("j.json", "{\"index\":333334,") && fileContains("j.json", "\"gaps\":[\n{\"fromLine\":3,"))
        << "the JSON still lists every segment and gap";
    // The closest records are 0.25 m apart, so a limit of 0.01 m puts a gap between every two.
    EXPECT_LT(peakKilobytes("jumps.dat --gap 0.01 --svg j.svg"), 64 * 1024) << "every record its own segment";
    {
        std::ofstream line("line.dat", std::ios::binary);
        // Driving: 2 m apart round a circle of 320 km.
        for (int i = 0; i < 500000; ++i)
            line << record(static_cast<float>(320000 * std::cos(i / 160000.0)), static_cast<float>(320000 * std::sin(i / 160000.0)),
                           static_cast<float>(i % 1000) * 0.01f);
    }
    // The segment's own figures take what they take; the windows add little to it.
    EXPECT_LT(peakKilobytes("line.dat --grade-window 0.001 --curve-window 1e7"), peakKilobytes("line.dat") + 32 * 1024)
        << "windows of 1 mm and 10,000 km over 1,000 km of records";
}

// 150 km at a point each millimetre would be 150 million points. --gap off matters here: otherwise
// the jump would split the two records and there would be nothing to fill in.
TEST_F(TrackCheckCommand, AThinningThatWouldWritePastAHundredMillionPointsStopsAndWritesNothing) {
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "a hundred million points take minutes under the sanitizers";
    writeFile("far.dat", record(0, 0, 0) + record(150000, 0, 0));
    std::string output;
    EXPECT_EQ(run("far.dat --gap off --spacing 0.001 --out /dev/null --json far.json", &output), 2) << output;
    EXPECT_NE(output.find("more than 100000000 points; nothing was written: choose a wider --spacing"), std::string::npos) << output;
    // Even with /dev/null as the track file, the JSON must not appear: one output that is refused
    // stops them all. out.txt is allowed beside the recording.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_TRUE(entry.path().filename() == "far.dat" || entry.path().filename() == "out.txt")
            << entry.path() << ": no JSON and no temporary file";
}

// The fair track is refused before it lays a point: its hundred million points at 16 bytes
// would take 1.6 GB first.
TEST_F(TrackCheckCommand, AFairTrackThatWouldPassAHundredMillionPointsIsRefusedBeforeItIsLaid) {
    {
        std::ofstream drive("drive.dat", std::ios::binary);
        // 330,000 records a third of a metre apart make 110 km. At a point each millimetre that is
        // 110 million points, just over the limit, so the count has to be worked out from the
        // length.
        for (int i = 0; i < 330000; ++i) drive << record(static_cast<float>(i / 3.0), 0, 10);  // 110 km at 20 m/s
    }
    std::string output;
    EXPECT_EQ(run("drive.dat --fit --spacing 0.001 --out out.dat", &output), 2) << output;
    EXPECT_NE(output.find("more than 100000000 points; nothing was written: choose a wider --spacing"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists("out.dat"));
    if (!QUILLMOOR_SANITIZED) EXPECT_LT(peakKilobytes("drive.dat --fit --spacing 0.001 --out out.dat"), 256 * 1024);  // the sanitizers' shadow memory hides the program's own
}

// CPU seconds of the fastest of a few runs; with userOnly, without the kernel's share.
double fastestRun(const std::string& arguments, int runs = 3, bool userOnly = false) {
    // The least of several runs is used because other work on the machine can only add to a run's
    // time. Infinity makes the first run the best so far.
    double best = INFINITY;
    for (int i = 0; i < runs; ++i) {
        const struct rusage usage = childUsage(arguments);
        // Time spent computing, not time on the clock, so waiting for a disk does not count.
        double seconds = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
        if (!userOnly) seconds += static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
        best = std::min(best, seconds);
    }
    return best;
}

// Compares 5,000 segments with 20,000 and asks that four times the files cost roughly four times
// the work. Checking each new name against all the earlier ones would grow with the square of
// their number.
TEST_F(TrackCheckCommand, SplittingIntoManyFilesCostsInProportionToTheirNumber) {
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "the sanitizers' cost is not the program's";
    auto segments = [](const char* name, int count) {
        std::ofstream out(name, std::ios::binary);
        // Two records half a metre apart, then a jump of 99.5 m, so --gap 10 makes one segment and
        // one file of every pair.
        for (int i = 0; i < count; ++i) out << record(static_cast<float>(i) * 100, 0, 0) << record(static_cast<float>(i) * 100 + 0.5f, 0, 0);
    };
    segments("few.dat", 5000);
    segments("many.dat", 20000);
    // In memory where the machine has a folder there: a disk takes seconds to remove 20,000 files.
    std::string inMemory = "/dev/shm/quillmoor-split-XXXXXX";
    // mkdtemp writes the name it chose into the string it is given. If the folder cannot be made,
    // the empty prefix puts the outputs in the test's own folder.
    const std::string out = mkdtemp(inMemory.data()) != nullptr ? inMemory + "/" : std::string();
    fs::create_directories(out + "few");
    fs::create_directories(out + "many");
    // The program's own work: the file system's share grows with the folder whatever the program does.
    const double few = fastestRun("few.dat --gap 10 --out " + out + "few/t.dat --split", 3, true);
    // Two runs are enough for the larger case, whose time varies less in proportion. The 0.05 s in
    // the bound below keeps a very short first time from making the limit too tight.
    const double many = fastestRun("many.dat --gap 10 --out " + out + "many/t.dat --split", 2, true);
    EXPECT_EQ(std::distance(fs::directory_iterator(out + "many"), fs::directory_iterator()), 20000);
    // /dev/shm lies outside the test's own folder, so these files are removed here.
    if (!out.empty()) fs::remove_all(out);
    // About 5 times in proportion; a search per file made it 13 times.
    EXPECT_LT(many, 9 * few + 0.05) << "4 times the segments: " << few << " s and " << many << " s";
}

// The far recording covers a million kilometres with as many records as the near one has over 500
// km. Work done for each metre, and not for each record, would make it far slower than the five
// times allowed.
TEST_F(TrackCheckCommand, RecordsFarApartCostLittleMoreThanRecordsClose) {
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "the sanitizers' cost is not the program's";
    // A million records alternating between x = 0 and x = 1000 (no gap by the rule), against
    // a million half a metre apart.
    {
        std::ofstream far("far.dat", std::ios::binary), close("close.dat", std::ios::binary);
        char line[maxRecordLength];
        // Both files get the same number of records, so the difference in time comes from the
        // distances and not from reading.
        for (int i = 0; i < 1000000; ++i) {
            far.write(line, static_cast<std::streamsize>(formatRecord(i % 2 ? 1000.0f : 0.0f, 0, 0, line)));
            close.write(line, static_cast<std::streamsize>(formatRecord(static_cast<float>(i) * 0.5f, 0, 0, line)));
        }
    }
    EXPECT_LT(fastestRun("far.dat --gap auto"), 5 * fastestRun("close.dat --gap auto"));
}

TEST_F(TrackCheckCommand, SimplifyingAZigZagCostsNoMoreThanAFewPlainRuns) {
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "the sanitizers' cost is not the program's";
    // Douglas-Peucker's worst case: every point is a corner, x = i 0.01, y = +-10 (1 - i / 2n).
    for (const int n : {80000, 1000000}) {
        {
            // The zigzag narrows from 10 m to 5 m on either side, so with a tolerance of 0.05 m no
            // corner can be dropped. The farthest point always lies near one end, so splitting
            // there takes off a point or two at a time and costs about n² / 2 distances, 5 x 10^11
            // for a million records.
            std::ofstream zigzag("zigzag.dat", std::ios::binary);
            char line[maxRecordLength];
            for (int i = 0; i < n; ++i) {
                const double y = (i % 2 ? 10 : -10) * (1 - i / (2.0 * n));
                zigzag.write(line, static_cast<std::streamsize>(formatRecord(static_cast<float>(i * 0.01), static_cast<float>(y), 0, line)));
            }
        }
        // The long case is timed once to keep the test short. The bound of twenty times leaves
        // plenty of room for one uneven measurement, while quadratic work would pass it many times
        // over.
        const int runs = n > 100000 ? 1 : 3;
        EXPECT_LT(fastestRun("zigzag.dat --out s.dat --simplify 0.05", runs), 20 * fastestRun("zigzag.dat --out s.dat", runs))
            << n << " records";
    }
}

TEST_F(TrackCheckCommand, TheCentreLineOfOneLongSegmentTakesAtMost32BytesARecord) {
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory hides the program's own";
    // A million records of one drive at 20 m/s, 333 km without a break.
    constexpr int records = 1000000;
    {
        std::ofstream drive("drive.dat", std::ios::binary);
        char line[maxRecordLength];
        for (int i = 0; i < records; ++i) {
            const double s = i / 3.0;
            // The drive weaves 50 m to either side, with a full wave about every 2.5 km, so the
            // centre line has curves to follow and is not one straight.
            drive.write(line, static_cast<std::streamsize>(formatRecord(static_cast<float>(s), static_cast<float>(50 * std::sin(s / 400)), 30, line)));
        }
    }
    // The fixed part is 64 MB and the rest grows with the recording: 32 x 1,000,000 / 1024 =
    // 31,250 KB, or about 95 MB in all.
    EXPECT_LT(peakKilobytes("drive.dat"), 64 * 1024 + 32 * records / 1024);
}

TEST_F(TrackCheckCommand, TheFairTrackIsHandedOnAsItIsLaidNotHeldWhole) {
    if (QUILLMOOR_SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory hides the program's own";
    // 200,000 records of a drive at 50 m/s round an arc of R 30 km, 167 km without a break: the
    // fair track, laid every quarter metre, would take 13 MB held whole, four times the records.
    constexpr long records = 200000;
    {
        std::ofstream drive("drive.dat", std::ios::binary);
        char line[maxRecordLength];
        // Each record is 50 / 60 = 0.83 m further along the arc. The whole drive turns 167 / 30 =
        // 5.6 rad, a little less than a full circle, so it does not run over its own start.
        constexpr double radius = 30000;
        for (long i = 0; i < records; ++i) {
            const double turned = static_cast<double>(i) * 50 / 60 / radius;
            drive.write(line, static_cast<std::streamsize>(formatRecord(static_cast<float>(radius * std::sin(turned)),
                                                                        static_cast<float>(radius * (1 - std::cos(turned))), 30, line)));
        }
    }
    // The route with smoothing and the one without are measured separately, so that one cannot
    // hold the whole track unnoticed while the other does not.
    for (const std::string route : {"", "--smooth off "}) {
        // The same run without --fit gives the memory that reading, smoothing and writing take
        // anyway. Setting the fit against it shows what the fit adds.
        const long without = peakKilobytes("drive.dat --out /dev/null " + route);
        const long with = peakKilobytes("drive.dat --fit --out /dev/null " + route);
        EXPECT_LT(with, 64 * 1024 + 32 * records / 1024) << route << "the centre line's bound";
        // What --fit holds is the records (16 bytes each), to measure their distance to the fair track.
        EXPECT_LT(with, without + 16 * records / 1024 + 4 * 1024) << route << "without --fit: " << without << " KB";
    }
}

}  // namespace
