/*
 * Converts the text of xolr4.feeds to Feed records and back, and answers lookups on them by output
 * position, band, instance and driver name. parseFeeds either fills the list from the whole text
 * or leaves it empty with a message, so callers need not handle half a result. formatFeeds writes
 * the same syntax, which lets a parsed list be written out and read again.
 */
#include "Setup.h"

#include <algorithm>
#include <sstream>

namespace xolr4::tool {

std::vector<std::string> Feed::bands() const {
    std::vector<std::string> names;
    for (const Source& s : sources) {
        names.push_back(s.name());
    }
    return names;
}

bool Feed::carries(const std::string& band) const {
    return std::any_of(sources.begin(), sources.end(),
                       [&](const Source& s) { return s.name() == band; });
}

bool Feed::fedBy(const std::string& instance) const {
    return std::any_of(sources.begin(), sources.end(),
                       [&](const Source& s) { return s.instance == instance; });
}

// A role matches only as the whole last part after a dot: "tweeter" names "left.tweeter", while
// "eeter" does not, as the character before it is no dot. The strict size test keeps the index of
// that character from going below zero.
bool Feed::isNamed(const std::string& name) const {
    return driver == name || (driver.size() > name.size() &&
                              driver.compare(driver.size() - name.size(), name.size(), name) == 0 &&
                              driver[driver.size() - name.size() - 1] == '.');
}

const Feed* Setup::feed(const std::string& position) const {
    for (auto f = feeds.rbegin(); f != feeds.rend(); ++f) {
        if (f->position == position) {
            return &*f;
        }
    }
    return nullptr;
}

bool parseFeeds(std::string_view text, std::vector<Feed>& out, std::string& error) {
    out.clear();
    std::istringstream words{std::string(text)};
    std::string entry;
    while (words >> entry) {
        const std::size_t eq = entry.find('=');
        const std::size_t at = entry.find('@');
        // The driver needs at least one character between '=' and '@': in "FL=@xo:low" eq is 2 and
        // at is 3, less than 4, so it is refused.
        if (eq == std::string::npos || eq == 0 || at == std::string::npos || at < eq + 2 ||
            at + 1 >= entry.size()) {
            error = "'" + entry + "' is not POSITION=DRIVER@INSTANCE:BAND";
            out.clear();
            return false;
        }
        Feed feed;
        feed.position = entry.substr(0, eq);
        feed.driver = entry.substr(eq + 1, at - eq - 1);
        std::string sources = entry.substr(at + 1);
        std::size_t start = 0;
        // The bound includes the end of the text so that a trailing comma yields one empty source,
        // which the colon test below refuses.
        while (start <= sources.size()) {
            const std::size_t comma = sources.find(',', start);
            const std::string s = sources.substr(
                start, comma == std::string::npos ? std::string::npos : comma - start);
            const std::size_t colon = s.rfind(':');
            if (colon == std::string::npos || colon == 0 ||
                (s.substr(colon + 1) != "low" && s.substr(colon + 1) != "high")) {
                error = "'" + entry + "': '" + s + "' is not INSTANCE:low or INSTANCE:high";
                out.clear();
                return false;
            }
            feed.sources.push_back({s.substr(0, colon), s.substr(colon + 1)});
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        out.push_back(std::move(feed));
    }
    return true;
}

std::string formatFeeds(const std::vector<Feed>& feeds) {
    std::string text;
    for (const Feed& f : feeds) {
        text += (text.empty() ? "" : " ") + f.position + "=" + f.driver + "@";
        for (std::size_t i = 0; i < f.sources.size(); ++i) {
            text += (i == 0 ? "" : ",") + f.sources[i].name();
        }
    }
    return text;
}

} // namespace xolr4::tool
