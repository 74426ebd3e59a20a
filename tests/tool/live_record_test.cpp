// What the live commands record of a change on disk: read back as written,
// a record from an earlier version read as a mute, the value `save` keeps
// for each kind of change, and the process a change belongs to.

#include "MuteState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tool = xolr4::tool;

namespace {

// A private state folder for the test's records.
class LiveRecord : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/xolr4-record-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("XDG_STATE_HOME", dir_.c_str(), 1);
        setup_.name = "xolr4_test";
        setup_.serial = 42;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string dir_;
    tool::LiveSetup setup_;
};

TEST_F(LiveRecord, ReadsBackWhatItWrote) {
    tool::MuteState state;
    state.cookie = 7;
    state.serial = 42;
    state.controls.push_back({"xo:highLevel", 0.1f, -60.0f, "identify", true});
    state.controls.push_back({"xo:lowLevel", -3.0f, -60.0f, "mute", false});
    state.madeByThisProcess();
    std::string error;
    ASSERT_TRUE(tool::storeMuteState(setup_, state, error)) << error;

    tool::MuteState back;
    ASSERT_TRUE(tool::loadMuteState(setup_, 7, back));
    ASSERT_EQ(back.controls.size(), 2u);
    const tool::MutedControl& h = back.controls[0];
    EXPECT_EQ(h.control, "xo:highLevel");
    EXPECT_EQ(h.before, 0.1f); // to the bit
    EXPECT_EQ(h.applied, -60.0f);
    EXPECT_EQ(h.by, "identify");
    EXPECT_TRUE(h.unfinished);
    EXPECT_FALSE(back.controls[1].unfinished);
    EXPECT_EQ(back.unfinishedCommand(), "identify");
    EXPECT_TRUE(back.unfinishedRunning());

    // Another run of PipeWire: the record is stale.
    bool stale = false;
    EXPECT_FALSE(tool::loadMuteState(setup_, 8, back, &stale));
    EXPECT_TRUE(stale);
}

TEST_F(LiveRecord, ARecordOfAnEarlierVersionIsAMute) {
    std::string path = tool::muteStatePath(setup_.name);
    ASSERT_EQ(std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
    std::ofstream(path) << "xolr4 mute state 1\nsink xolr4_test\ncookie 7\nserial 42\n"
                           "level xo:highLevel -2 -60\n";
    tool::MuteState back;
    ASSERT_TRUE(tool::loadMuteState(setup_, 7, back));
    ASSERT_EQ(back.controls.size(), 1u);
    EXPECT_EQ(back.controls[0].by, "mute");
    EXPECT_FALSE(back.controls[0].unfinished);
    EXPECT_EQ(tool::userValue(back, "xo:highLevel", -60.0f), -2.0f);
}

TEST_F(LiveRecord, SaveKeepsTheUsersValueOnlyForATemporaryChangeInForce) {
    struct Case {
        const char* by;
        float live;
        float saved;
    };
    // Each change took the level from -2 to -60 (the cut short set to -60
    // as well: a value the user asked for is saved as it is).
    const Case cases[] = {
        {"mute", -60.0f, -2.0f},     {"solo", -60.0f, -2.0f},
        {"identify", -60.0f, -2.0f}, {"set", -60.0f, -60.0f}, // the user asked for it
        {"mute", -6.0f, -6.0f},                               // set since the mute: the user's now
        {"identify", -2.0f, -2.0f},                           // given back already
    };
    for (const Case& c : cases) {
        tool::MuteState state;
        state.controls.push_back({"xo:highLevel", -2.0f, -60.0f, c.by, false});
        EXPECT_EQ(tool::userValue(state, "xo:highLevel", c.live), c.saved)
            << c.by << " with " << c.live << " in force";
        EXPECT_EQ(tool::userValue(state, "xo:lowLevel", c.live), c.live) << "no change recorded";
    }
}

TEST_F(LiveRecord, AChangeBelongsToOneProcess) {
    tool::MuteState state;
    state.controls.push_back({"xo:highLevel", 0.0f, -60.0f, "identify", true});
    state.madeByThisProcess();
    EXPECT_TRUE(state.unfinishedRunning());
    tool::MuteState reused = state;
    reused.pidStart += 1; // the same id, another process
    EXPECT_FALSE(reused.unfinishedRunning());
    tool::MuteState gone = state;
    gone.pid = 0x3fffffff; // above any id the kernel hands out
    EXPECT_FALSE(gone.unfinishedRunning());
    tool::MuteState finished = state;
    finished.controls[0].unfinished = false;
    EXPECT_FALSE(finished.unfinishedRunning());
}

} // namespace
