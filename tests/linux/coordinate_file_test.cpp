// appendCoordinate on Linux: the bytes on disk, others changing the file between records, failures.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "recorder/recorder.h"
#include "sim/sim_host.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_folder.h"

namespace {

// Gives each test a reset world whose player stands where one call of appendCoordinate should
// write exactly `record`. The tests use the file by its relative name, so they count on the base
// fixture's folder being the current one.
class CoordinateFile : public InFreshFolder {
protected:
    // The tests call appendCoordinate directly, so the handle it asks about is set here: 1 is the
    // one character of a reset world. The position is set after the reset, which would put the
    // player back at the origin.
    void SetUp() override {
        InFreshFolder::SetUp();
        simReset();
        playerPed = 1;
        place(-12.5f, 300.25f, 30.0f);
    }
    // Faults are disarmed first because their countdowns belong to the whole process: one left
    // over from a test that stopped early would strike a later write or close. The check is an
    // EXPECT, so the base class still cleans up when it fails.
    void TearDown() override {
        clearInjectedFaults();
        EXPECT_EQ(simWorld().faults, std::vector<std::string>{});
        InFreshFolder::TearDown();
    }
    void place(float x, float y, float z) {
        Character& player = worldPlayer(simWorld());
        player.x = x;
        player.y = y;
        player.z = z;
    }
    // Counts over the whole log since the reset; each comparison adds 0 or 1.
    std::size_t coordinateQueries() {
        std::size_t count = 0;
        for (const LoggedCall& call : simWorld().log) count += call.name == "GET_ENTITY_COORDS";
        return count;
    }
};

// The position from SetUp with z lowered from 30 to 29. All three numbers are exact in binary, so
// no rounding enters; the line is 35 bytes long with its CR LF.
const char record[] = "-12.500000 300.250000 29.000000 0\r\n";

TEST_F(CoordinateFile, TheFirstRecordCreatesTheFile) {
    EXPECT_TRUE(appendCoordinate());
    EXPECT_EQ(readFile("trainsXYZ.dat"), record);
    // An ASSERT, since the next line reads log[0]. It also holds appendCoordinate to a single
    // native call per record.
    ASSERT_EQ(simWorld().log.size(), 1u);
    EXPECT_EQ(simWorld().log[0].args, (std::vector<std::uint64_t>{1, 1}));  // GET_ENTITY_COORDS(playerPed, 1)
}

TEST_F(CoordinateFile, ExistingContentIsKeptAndALastLineIsNeverGluedOn) {
    struct ExistingCase {
        const char* before;
        // What should stand before the new record: the old content, plus a line break where it
        // lacked one.
        const char* after;
    };
    const std::string r = record;
    const ExistingCase cases[] = {
        // existing file               after one record
        {"",                           record},
        {"1 2 3 0\r\n",                "1 2 3 0\r\n"},
        {"1 2 3 0\n",                  "1 2 3 0\n"},
        {"1 2 3",                      "1 2 3\r\n"},     // an unfinished line gets its break first
        {"x",                          "x\r\n"},
        {"1 2 3 0\r",                  "1 2 3 0\r\r\n"},  // only a line feed ends a line
    };
    for (const ExistingCase& c : cases) {
        writeFile("trainsXYZ.dat", c.before);
        EXPECT_TRUE(appendCoordinate());
        // The empty row already has the whole record in `after`, so adding r would expect it
        // twice. For "x" the sum is "x\r\n" followed by the record.
        const std::string expected = c.before[0] == '\0' ? r : std::string(c.after) + r;
        EXPECT_EQ(readFile("trainsXYZ.dat"), expected) << '"' << c.before << '"';
    }
}

// The second record must depend on how the file ends now, not on what the first call left. The
// third row is 35 bytes, just like a record, so comparing sizes alone would miss the change and
// glue the lines together.
TEST_F(CoordinateFile, WhatOthersDoToTheFileBetweenRecordsIsSeen) {
    struct ChangeCase {
        const char* change;   // what another program leaves in place of the first record
        const char* before;   // expected before the second record
    };
    const std::string r = record;
    const ChangeCase cases[] = {
        // file after the other program          the second record follows
        {"-12.500000 300.250000 29.000000 0\r\nab",   "-12.500000 300.250000 29.000000 0\r\nab\r\n"},  // appended half a line
        {"-12.500000 300.250000 29.000000 0\r\nab\n", "-12.500000 300.250000 29.000000 0\r\nab\n"},     // appended a line
        {"same size as one record, no break.x",        "same size as one record, no break.x\r\n"},  // as long as one record
        {"",                                         ""},                                                   // emptied
        {"short",                                    "short\r\n"},                                          // shortened
    };
    for (const ChangeCase& c : cases) {
        std::remove("trainsXYZ.dat");
        ASSERT_TRUE(appendCoordinate());
        writeFile("trainsXYZ.dat", c.change);
        EXPECT_TRUE(appendCoordinate());
        EXPECT_EQ(readFile("trainsXYZ.dat"), std::string(c.before) + r) << '"' << c.change << '"';
    }
}

// The 16777218 row tells single from double precision: 16777217 lies halfway between two floats
// and goes to the even one, 16777216, whereas a double would print 16777217.000000.
TEST_F(CoordinateFile, ZIsLoweredByOneInSinglePrecision) {
    struct HeightCase {
        float z;
        const char* field;
    };
    const HeightCase cases[] = {
        // z            third field
        {0.5f,          "-0.500000"},
        {0.75f,         "-0.250000"},
        {1.0f,          "0.000000"},
        {30.0f,         "29.000000"},
        {1.0e-8f,       "-1.000000"},   // 1e-8 - 1 is -1 in single precision
        {16777216.0f,   "16777215.000000"},
        {16777218.0f,   "16777216.000000"},  // 16777217 is no float: the subtraction rounds
    };
    for (const HeightCase& c : cases) {
        std::remove("trainsXYZ.dat");
        place(1.0f, 2.0f, c.z);
        ASSERT_TRUE(appendCoordinate());
        EXPECT_EQ(readFile("trainsXYZ.dat"), std::string("1.000000 2.000000 ") + c.field + " 0\r\n") << c.z;
    }
}

TEST_F(CoordinateFile, NonFiniteCoordinatesStillMakeAWholeLine) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Subtracting 1 leaves an infinity or a NaN as it is, so z needs no case of its own. The
    // second record also shows that the first ended in a proper line break.
    place(inf, -inf, nan);
    ASSERT_TRUE(appendCoordinate());
    place(nan, 1.0f, -inf);
    ASSERT_TRUE(appendCoordinate());
    EXPECT_EQ(readFile("trainsXYZ.dat"), "inf -inf nan 0\r\nnan 1.000000 -inf 0\r\n");
}

TEST_F(CoordinateFile, AFileDeletedOrRenamedBetweenRecordsIsCreatedAfresh) {
    struct MoveCase {
        const char* what;
        void (*move)();
    };
    const MoveCase cases[] = {
        {"deleted", [] { std::remove("trainsXYZ.dat"); }},
        {"renamed", [] { std::rename("trainsXYZ.dat", "track-1.dat"); }},
    };
    for (const MoveCase& c : cases) {
        std::remove("trainsXYZ.dat");
        ASSERT_TRUE(appendCoordinate());
        // Two records go in before the move, so a third call that still reached the old file would
        // show up in the contents.
        ASSERT_TRUE(appendCoordinate());
        c.move();
        EXPECT_TRUE(appendCoordinate()) << c.what;
        EXPECT_EQ(readFile("trainsXYZ.dat"), record) << c.what;
    }
    // Exactly two records: the third did not follow the renamed file, as it would through a handle
    // kept open.
    EXPECT_EQ(readFile("track-1.dat"), std::string(record) + record);
}

TEST_F(CoordinateFile, ThePointStaysWhateverTheLocale) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "no de_DE.UTF-8 locale: make test makes it as root (tools/ensure-locale)";
    char decimal[8];
    std::snprintf(decimal, sizeof decimal, "%.1f", 1.5);
    // Proves that printf-style output really uses the comma now; otherwise the test could pass
    // without testing anything.
    ASSERT_STREQ(decimal, "1,5") << "the locale's decimal comma is not in force";
    EXPECT_TRUE(appendCoordinate());
    // The locale is set for the whole process, so it goes back before later tests run.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(readFile("trainsXYZ.dat"), record);
}

TEST_F(CoordinateFile, ADirectoryInTheWayFailsWithoutHarmAndTheNextCallWrites) {
    ASSERT_EQ(mkdir("trainsXYZ.dat", 0755), 0);
    EXPECT_FALSE(appendCoordinate());
    EXPECT_EQ(coordinateQueries(), 1u);  // the position is asked for even when the open failed
    // rmdir removes only an empty directory, so this also shows that the failed call left nothing
    // inside.
    ASSERT_EQ(rmdir("trainsXYZ.dat"), 0);
    EXPECT_TRUE(appendCoordinate());
    EXPECT_EQ(readFile("trainsXYZ.dat"), record);
}

TEST_F(CoordinateFile, AFullDiskIsReportedAsNotSaved) {
    ASSERT_EQ(symlink("/dev/full", "trainsXYZ.dat"), 0);
    EXPECT_FALSE(appendCoordinate());
}

// A FIFO would block the game on its read or write; a character device such as /dev/full
// above is still opened, and fails at the write.
TEST_F(CoordinateFile, AFifoInTheWayIsNotSavedAndNeverBlocks) {
    ASSERT_EQ(mkfifo("trainsXYZ.dat", 0600), 0);
    // Nobody holds the other end, so a plain blocking open for writing would wait forever: a
    // regression here shows as a hang, not as a failed check.
    EXPECT_FALSE(appendCoordinate());
    EXPECT_FALSE(appendCoordinate());
    ASSERT_EQ(unlink("trainsXYZ.dat"), 0);
    EXPECT_TRUE(appendCoordinate());
}

TEST_F(CoordinateFile, AFailedWriteOrCloseIsReportedAndTheNextCallTriesAfresh) {
    struct FaultCase {
        void (*arm)(int, int);
        int error;
        const char* what;
    };
    const FaultCase cases[] = {
        // fault          errno    what
        {failNthWrite,    ENOSPC,  "write: disk full"},
        {failNthWrite,    EIO,     "write: I/O error"},
        {failNthClose,    EIO,     "close: deferred write error"},
        {failNthClose,    EDQUOT,  "close: quota"},
    };
    for (const FaultCase& c : cases) {
        std::remove("trainsXYZ.dat");
        c.arm(1, c.error);
        // Only the result is checked, not the file: the injected close failure comes after the
        // real fclose, so the record may already be on disk although the call reports false.
        EXPECT_FALSE(appendCoordinate()) << c.what;
        clearInjectedFaults();
        EXPECT_TRUE(appendCoordinate()) << c.what;
    }
}

}  // namespace
