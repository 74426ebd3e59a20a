// Where the plugin is found, as PipeWire's LV2 loader finds it: a folder of
// LV2_PATH given relative to the working folder is read as the folder it
// names (the lilv PipeWire uses crashes on a relative one), with the rest of
// the path as given.

#include "Lv2Catalogue.h"
#include "PluginFacts.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using xolr4::tool::kPluginUri;
using xolr4::tool::Lv2Catalogue;

// The working folder moved for one test and put back after it.
class Lv2CatalogueFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char here[PATH_MAX];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        back_ = here;
        // The built bundle's folder's parent, so that its name is relative.
        const std::string lv2 = XOLR4_LV2_PATH;
        parent_ = lv2.substr(0, lv2.rfind('/'));
        name_ = lv2.substr(lv2.rfind('/') + 1);
        ASSERT_EQ(::chdir(parent_.c_str()), 0) << parent_;
    }
    void TearDown() override { ASSERT_EQ(::chdir(back_.c_str()), 0); }
    std::string back_;
    std::string parent_;
    std::string name_;
};

TEST_F(Lv2CatalogueFolders, ARelativeFolderIsTheOneItNames) {
    const std::string missing = "/nonexistent-xolr4-lv2";
    const std::string absolute = parent_ + "/" + name_;
    const struct {
        std::string path;
        bool found;
        bool relative; // so the user is told
    } cases[] = {
        {name_, true, true},
        {"./" + name_, true, true},
        {name_ + "/../" + name_, true, true},
        {missing + ":" + name_, true, true},
        {"no-such-folder:" + name_ + ":", true, true},
        {"::" + name_, true, true},
        {"no-such-folder", false, true},
        {missing, false, false},
        {absolute, true, false},
        {missing + ":" + absolute, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("LV2_PATH=" + c.path);
        ::testing::internal::CaptureStderr();
        Lv2Catalogue catalogue{c.path};
        EXPECT_EQ(catalogue.find(std::string(kPluginUri)).has_value(), c.found);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the library printed by itself";
        std::string said;
        for (const std::string& note : catalogue.notes()) {
            said += note + "\n";
        }
        EXPECT_EQ(said.find("relative folder") != std::string::npos, c.relative) << said;
        if (c.relative && c.found) {
            EXPECT_NE(said.find("read here as " + absolute), std::string::npos) << said;
        }
    }
}

} // namespace
