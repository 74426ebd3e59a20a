// The DAC guard's files: what install writes is what status reads back, the
// guard comes and goes leaving the folders as they were, and a WirePlumber
// it has no form for gets none.

#include "DacGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace xolr4::tool;

const WirePlumberVersion kDebian12{0, 4, 13};

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// A temporary XDG_CONFIG_HOME for each test, removed after it.
class GuardFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/xolr4-guard-test-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        config_ = dir;
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config_.c_str(), 1), 0);
        wp_ = config_ + "/wireplumber";
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + config_ + "'").c_str()), 0); }
    std::string config_;
    std::string wp_;
};

TEST_F(GuardFiles, WhatIsWrittenIsReadBackWhateverTheNames) {
    // Node names are the user's: quotes, backslashes and spaces included.
    const DacGuard guard{
        "my speakers", "alsa_output.usb-\"DAC\"\\x 4ch", {"left.output", "right output"}};
    std::string error;
    ASSERT_TRUE(writeGuard(guard, kDebian12, error)) << error;
    std::vector<DacGuard> found = installedGuards();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].setup, guard.setup);
    EXPECT_EQ(found[0].dac, guard.dac);
    EXPECT_EQ(found[0].streams, guard.streams);
    EXPECT_TRUE(guardScriptPresent());
    EXPECT_TRUE(exists(wp_ + "/policy.lua.d/51-xolr4-guard-my speakers.lua"));
}

TEST_F(GuardFiles, TheLastGuardTakesTheScriptAndTheFoldersItMadeWithIt) {
    // A folder of the user's, with a file of theirs, was there before.
    ASSERT_EQ(::mkdir(wp_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((wp_ + "/main.lua.d").c_str(), 0755), 0);
    std::ofstream(wp_ + "/main.lua.d/51-mine.lua") << "-- mine\n";
    std::string error;
    ASSERT_TRUE(writeGuard({"a", "dac_a", {"a.output"}}, kDebian12, error)) << error;
    ASSERT_TRUE(writeGuard({"b", "dac_b", {"b.output"}}, kDebian12, error)) << error;
    EXPECT_EQ(installedGuards().size(), 2u);

    bool removed = false;
    ASSERT_TRUE(removeGuard("a", removed, error)) << error;
    EXPECT_TRUE(removed);
    ASSERT_EQ(installedGuards().size(), 1u);
    EXPECT_EQ(installedGuards()[0].dac, "dac_b");
    EXPECT_TRUE(guardScriptPresent()) << "the other guard still needs the script";

    ASSERT_TRUE(removeGuard("b", removed, error)) << error;
    EXPECT_TRUE(installedGuards().empty());
    EXPECT_FALSE(guardScriptPresent());
    EXPECT_FALSE(exists(wp_ + "/scripts"));
    EXPECT_FALSE(exists(wp_ + "/policy.lua.d"));
    EXPECT_TRUE(exists(wp_ + "/main.lua.d/51-mine.lua"));

    ASSERT_TRUE(removeGuard("b", removed, error)) << error;
    EXPECT_FALSE(removed) << "no guard was left to remove";
}

TEST_F(GuardFiles, AWirePlumberWithoutItsFormGetsNone) {
    for (const WirePlumberVersion& v : {WirePlumberVersion{0, 3, 0}, WirePlumberVersion{1, 0, 0}}) {
        std::vector<GuardFile> files;
        std::string why;
        EXPECT_FALSE(guardFiles({"a", "dac", {"a.output"}}, v, files, why));
        EXPECT_TRUE(files.empty());
        EXPECT_NE(why.find(std::to_string(v.major) + "." + std::to_string(v.minor)),
                  std::string::npos)
            << why;
        std::string error;
        EXPECT_FALSE(writeGuard({"a", "dac", {"a.output"}}, v, error));
    }
    EXPECT_FALSE(exists(wp_));
}

// The fragment takes create-item.lua's place in WirePlumber's components, so
// that the stock script is skipped, and lists the DAC with its streams.
TEST_F(GuardFiles, TheFragmentTakesCreateItemsPlace) {
    std::vector<GuardFile> files;
    std::string why;
    ASSERT_TRUE(guardFiles({"s", "dac", {"s.output"}}, kDebian12, files, why)) << why;
    ASSERT_EQ(files.size(), 2u);
    const std::string& fragment = files[1].text;
    EXPECT_NE(fragment.find("components[\"create-item.lua\"] = { \"" + files[0].path + "\""),
              std::string::npos)
        << fragment;
    EXPECT_NE(fragment.find("xolr4_dac_guards[\"dac\"][\"s.output\"] = true"), std::string::npos)
        << fragment;
}

} // namespace
