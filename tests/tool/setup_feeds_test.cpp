// The record of what each output feeds (xolr4.feeds), as `set`, `mute` and
// `solo` read it to find a driver's bands: every well-formed entry read as
// written, and a record with any entry it cannot read giving no feeds at
// all, so that no command acts on half of it; the record as `new` writes it
// (formatFeeds) reads back the same.

#include "Setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace tool = xolr4::tool;

// The feeds spelt back, one entry per feed, for comparing with a table.
std::vector<std::string> spelt(const std::vector<tool::Feed>& feeds) {
    std::vector<std::string> out;
    for (const tool::Feed& f : feeds) {
        std::string e = f.position + " " + f.driver + " <";
        for (const tool::Feed::Source& s : f.sources) {
            e += " " + s.instance + "|" + s.band;
        }
        out.push_back(e + " >");
    }
    return out;
}

TEST(FeedsRecord, ReadsEveryEntryAsWritten) {
    const struct {
        const char* text;
        std::vector<std::string> feeds;
    } cases[] = {
        {"", {}},
        {"FL=woofer@xo:low FR=tweeter@xo:high", {"FL woofer < xo|low >", "FR tweeter < xo|high >"}},
        {"  LFE=sub@left:low,right:low\t AUX0=left.satellite@left:high\n",
         {"LFE sub < left|low right|low >", "AUX0 left.satellite < left|high >"}},
        // An instance's name may hold a colon: the band is after the last.
        {"FL=mid@a:b:low", {"FL mid < a:b|low >"}},
    };
    for (const auto& c : cases) {
        std::vector<tool::Feed> feeds;
        std::string error;
        EXPECT_TRUE(tool::parseFeeds(c.text, feeds, error)) << c.text << ": " << error;
        EXPECT_EQ(spelt(feeds), c.feeds) << c.text;
        std::vector<tool::Feed> again;
        EXPECT_TRUE(tool::parseFeeds(tool::formatFeeds(feeds), again, error)) << error;
        EXPECT_EQ(spelt(again), c.feeds) << tool::formatFeeds(feeds);
    }
    EXPECT_EQ(tool::formatFeeds({}), "");
}

TEST(FeedsRecord, AnEntryItCannotReadGivesNoFeeds) {
    for (const char* bad : {"FL=woofer@xo", "FL=woofer@xo:mid", "FL=@xo:low", "=woofer@xo:low",
                            "FLwoofer@xo:low", "FL=woofer", "FL=woofer@", "FL=woofer@:low",
                            "FL=sub@left:low,", "FL=sub@,left:low", "FL=sub@left:low,right"}) {
        const std::string text = std::string("FR=tweeter@xo:high ") + bad;
        std::vector<tool::Feed> feeds = {tool::Feed{}};
        std::string error;
        EXPECT_FALSE(tool::parseFeeds(text, feeds, error)) << bad;
        EXPECT_TRUE(feeds.empty()) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << bad << ": " << error;
    }
}

} // namespace
