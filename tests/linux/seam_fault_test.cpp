// appendCoordinate against the coordinate file's calls in memory: each call failing in
// turn, the shape of a record, and the shortcut that spares the size query.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/recorder.h"
#include "sim/sim_host.h"
#include "tests/support/fake_coordinate_store.h"

namespace {

const std::string record = "-12.500000 300.250000 29.000000 0\r\n";

class CoordinateStoreSeam : public ::testing::Test {
protected:
    void SetUp() override {
        simReset();
        storeReset();
        forgetFileEnd();  // each test's file is new
        playerPed = 1;
        worldPlayer(simWorld()) = Character{true, false, false, -12.5f, 300.25f, 30.0f};
    }
};

struct FaultCase {
    const char* what;
    std::string before;  // the file before the record ("" also for none)
    std::vector<StoreFault> faults;  // a read fault is armed for both reads a record may make
    bool saved;          // what appendCoordinate reports
    std::string after;   // the file after it
};

TEST_F(CoordinateStoreSeam, EachCallCanFailAndOnlyAWrittenRecordCountsAsSaved) {
    const FaultCase cases[] = {
        {"open fails", "", {{StoreCall::open, 1, 0}}, false, ""},
        {"the lock is not had", "", {{StoreCall::lock, 1, 0}}, false, ""},
        {"the size is not known (a FIFO)", "", {{StoreCall::size, 1, -1}}, false, ""},
        {"the append fails", "", {{StoreCall::append, 1, 0}}, false, ""},
        {"the close fails", "", {{StoreCall::close, 1, 0}}, false, record},
        {"a failed read adds no line break", "1 2 3 0", {{StoreCall::read, 1, -1}, {StoreCall::read, 2, -1}}, true,
         "1 2 3 0" + record},
        {"an empty read adds none either", "1 2 3 0", {{StoreCall::read, 1, 0}, {StoreCall::read, 2, 0}}, true,
         "1 2 3 0" + record},
        {"a last line without its break gets one", "1 2 3 0", {}, true, "1 2 3 0\r\n" + record},
        {"a short write is cut back off", "1 2 3 0\r\n", {{StoreCall::append, 1, 7}}, false, "1 2 3 0\r\n"},
        {"and where it cannot be, the next record starts a new line", "1 2 3 0\r\n",
         {{StoreCall::append, 1, 7}, {StoreCall::cutBack, 1, 0}}, false, "1 2 3 0\r\n" + record.substr(0, 7)},
    };
    for (const FaultCase& c : cases) {
        storeReset();
        if (!c.before.empty()) storeFile() = c.before;
        storeArm(c.faults);
        EXPECT_EQ(appendCoordinate(), c.saved) << c.what;
        EXPECT_EQ(storeFile(), c.after) << c.what;
        const bool openFailed = !c.faults.empty() && c.faults[0].call == StoreCall::open;
        EXPECT_EQ(storeCalls(StoreCall::close), storeCalls(StoreCall::open) - (openFailed ? 1 : 0))
            << c.what << ": every handle opened is closed";
        EXPECT_EQ(storeCalls(StoreCall::unlock), storeCalls(StoreCall::lock) - (c.faults.empty() || c.faults[0].call != StoreCall::lock ? 0 : 1))
            << c.what << ": every lock had is released";
        EXPECT_EQ(storeMisuses(), 0) << c.what << ": no close while the lock is held, no cut back without it";
        // The next record is tried afresh and lands.
        EXPECT_TRUE(appendCoordinate()) << c.what;
        EXPECT_EQ(storeFile().substr(storeFile().size() - record.size()), record) << c.what;
        if (!c.saved && !c.after.empty() && c.after.back() != '\n')
            EXPECT_EQ(storeFile(), c.after + "\r\n" + record) << c.what << ": the torn line is ended, not glued onto";
    }
}

TEST_F(CoordinateStoreSeam, ARecordIsOneWholeAppendAndTheShortcutSparesTheSizeQuery) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(appendCoordinate());
    EXPECT_EQ(storeAppends(), std::vector<std::string>(5, record)) << "one append of the whole record each";
    EXPECT_EQ(storeCalls(StoreCall::size), 1) << "only the first record asks the size";
    EXPECT_EQ(storeCalls(StoreCall::read), 4) << "later ones read the two bytes at the known end";
    EXPECT_EQ(storeCalls(StoreCall::lock), 5);

    // Another program appends: the two bytes no longer prove the end, and the size is asked.
    storeFile() += "1 2 3 0";
    ASSERT_TRUE(appendCoordinate());
    EXPECT_EQ(storeCalls(StoreCall::size), 2);
    EXPECT_EQ(storeFile().substr(storeFile().size() - record.size() - 9), "1 2 3 0\r\n" + record);
}

}  // namespace
