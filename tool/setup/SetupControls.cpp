/*
 * Turns settings typed as a name and a text value into a list of control changes for a live
 * set-up, or into a sentence saying why not. resolveSettings feeds each pair to resolveSetting,
 * which finds the controls the name stands for, has parseForSymbol read the value, and applies the
 * all-pass and tweeter-floor rules before appending. Only once all pairs are resolved are the
 * changes compared, so that two settings cannot reach one control. The LiveSetup is read and never
 * altered: decisions rest on its present values, not on changes already queued. Failure is a false
 * return with the error text filled in.
 */
#include "SetupControls.h"

#include "PluginFacts.h"
#include "RecordedProperties.h"
#include "SetupFacts.h"
#include "Units.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace xolr4::tool {

namespace {

// The rates a delay is shown at when the set-up runs at none now.
constexpr uint32_t kCommonRates[] = {44100, 48000};

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a
    // non-ASCII byte can be.
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string number(double v) {
    char text[32];
    // Six significant digits hide the noise of a float widened to double: 0.1f prints as 0.1, not
    // 0.100000001. Large values turn to exponents, so 1234567 prints as 1.23457e+06.
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

bool isInstance(const LiveSetup& setup, const std::string& name) {
    return std::find(setup.instances.begin(), setup.instances.end(), name) != setup.instances.end();
}

std::string symbolOf(const std::string& control) {
    // The last colon splits, so an instance name may itself hold colons: "a:b:cutoff" gives
    // "cutoff" here and "a:b" from instanceOf. Without a colon the whole text counts as the symbol
    // and the instance is empty.
    auto colon = control.rfind(':');
    return colon == std::string::npos ? control : control.substr(colon + 1);
}

std::string instanceOf(const std::string& control) {
    auto colon = control.rfind(':');
    return colon == std::string::npos ? std::string() : control.substr(0, colon);
}

// The samples a delay lands on, as the plugin computes them.
long delaySamples(double ms, uint32_t rate) {
    return units::delaySamples(ms, static_cast<double>(rate));
}

// A number with an optional unit after it; false when there is no number
// or something follows that is not a unit.
bool splitValue(const std::string& text, double& value, std::string& unit) {
    const char* begin = text.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    // end stays at begin when strtod reads nothing, as with empty text. strtod also accepts "inf"
    // and "nan", which the finite test turns away.
    if (end == begin || !std::isfinite(value)) {
        return false;
    }
    // Whatever follows the number is handed back as the unit, in lower case and without leading
    // spaces: "2.5 kHz" gives 2.5 and "khz". The caller decides whether that unit is acceptable.
    unit = lower(std::string(end));
    while (!unit.empty() && unit.front() == ' ') {
        unit.erase(unit.begin());
    }
    return true;
}

std::string rangeText(const ControlFact& fact) {
    return number(fact.minimum) + " to " + number(fact.maximum) +
           (fact.unit.empty() ? "" : " " + std::string(fact.unit));
}

bool inRange(const ControlFact& fact, double value) {
    // Both ends belong to the range.
    return value >= fact.minimum && value <= fact.maximum;
}

// The instances whose high band feeds a tweeter, whose cutoff the floor
// guards; every instance when the set-up records a floor but no feeds.
std::vector<std::string> tweeterInstances(const LiveSetup& setup) {
    // Without feeds nothing tells which instance reaches a tweeter, so the floor is applied to all
    // of them rather than to none.
    if (setup.feeds.empty()) {
        return setup.instances;
    }
    std::vector<std::string> result;
    for (const Feed& f : setup.feeds) {
        // A driver counts as a tweeter by the end of its name, so "tweeter" and "right.tweeter"
        // both match. The size test must come first: for a shorter name the subtraction would wrap
        // round and compare would throw.
        const std::string suffix = "tweeter";
        bool tweeter =
            f.driver.size() >= suffix.size() &&
            f.driver.compare(f.driver.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (!tweeter) {
            continue;
        }
        for (const Feed::Source& source : f.sources) {
            // A tweeter fed from a low band does not put that instance under the floor. An
            // instance feeding two tweeters is listed twice, which does no harm since the list is
            // only searched.
            if (source.band == "high") {
                result.push_back(source.instance);
            }
        }
    }
    return result;
}

// Parses a value for one of the plugin's symbols into its unit; `note`
// says what it became where that is not plain.
bool parseForSymbol(const LiveSetup& setup, const std::string& symbol, const std::string& text,
                    float& out, std::string& note, std::string& error) {
    // These two are switches, so they have parsers of their own and skip the number and range
    // steps below. On is sent as 1, meaning LR4 for slope and inverted for invertHigh.
    if (symbol == "slope" || symbol == "invertHigh") {
        const std::optional<bool> on = symbol == "slope" ? units::parseSlopeLr4(text, error)
                                                         : units::parseInverted(text, error);
        if (!on) {
            return false;
        }
        out = *on ? 1.0f : 0.0f;
        return true;
    }
    double v = 0.0;
    std::string unit;
    // This first split rejects text with no number and learns the unit, which the note and the
    // plain-number cases need. For cutoff, levels and delays the units parsers then read the whole
    // text again and their result is the one used.
    if (!splitValue(text, v, unit)) {
        error = "'" + text + "' is not a number";
        return false;
    }
    const ControlFact* fact = findControl(symbol);
    // A symbol with no recorded fact has no known range or unit, so any finite plain number is
    // passed on as it is.
    if (fact == nullptr) {
        if (!unit.empty()) {
            error = "'" + text + "': " + symbol + " takes a plain number";
            return false;
        }
        out = static_cast<float>(v);
        return true;
    }
    // The units `new` takes, read by the same code.
    std::string unitError;
    std::optional<double> parsed;
    if (symbol == "cutoff") {
        parsed = units::parseFrequencyHz(text, unitError);
    } else if (symbol == "lowLevel" || symbol == "highLevel") {
        parsed = units::parseLevelDb(text, unitError);
    } else if (symbol == "lowDelay" || symbol == "highDelay") {
        std::optional<double> rate;
        // A rate of 0 means the set-up is not running. The parser is then given no rate at all
        // rather than a zero to divide by.
        if (setup.rate != 0) {
            rate = static_cast<double>(setup.rate);
        }
        parsed = units::parseDelayMs(text, rate, unitError);
        // A note is made only where the delay was converted from something other than
        // milliseconds, to show what the conversion assumed: a distance at 343 m/s, where 343 mm
        // is 1 ms, or a count at the running rate.
        if (parsed && unit != "" && unit != "ms") {
            note =
                text + (unit == "mm" ? " at 343 m/s" : " at " + std::to_string(setup.rate) + " Hz");
        }
    } else if (!unit.empty()) {
        error = "'" + text + "': " + symbol + " takes 0 or 1";
        return false;
    } else {
        parsed = v;
    }
    if (!parsed) {
        error = unitError;
        // The parser cannot know why it was given no rate, so the reason is added here, where the
        // set-up's name is at hand.
        if (setup.rate == 0 && (symbol == "lowDelay" || symbol == "highDelay")) {
            error += " (" + setup.name + " is not running now, so it has no rate)";
        }
        return false;
    }
    v = *parsed;
    // The range is tested after conversion, in the control's own unit, so a delay typed as a
    // distance is held to the same limits as one typed in ms.
    if (!inRange(*fact, v)) {
        error = "'" + text + "' is out of " + symbol + "'s range, " + rangeText(*fact);
        return false;
    }
    out = static_cast<float>(v);
    return true;
}

} // namespace

std::string crossoverOfAllPass(const LiveSetup& setup, const std::string& instance) {
    const std::vector<Feed>& feeds = setup.feeds;
    // An all-pass is recognised by feeding no driver, which cannot be judged without feeds. An
    // empty result therefore means either "not an all-pass" or "cannot tell", and callers treat
    // both as an ordinary instance.
    if (feeds.empty() || !isInstance(setup, instance)) {
        return std::string();
    }
    auto feedsDriver = [&](const std::string& name) {
        return std::any_of(feeds.begin(), feeds.end(),
                           [&](const Feed& f) { return f.fedBy(name); });
    };
    // An instance that feeds a driver is a crossover in its own right, even if its values happen
    // to equal another's.
    if (feedsDriver(instance)) {
        return std::string();
    }
    // The name is tried before the values because it still holds when the two have drifted apart.
    // The crossover it points to must itself feed a driver, or the search goes on by value.
    if (const std::string split = allPassCrossoverByName(instance, setup.instances);
        !split.empty() && feedsDriver(split)) {
        return split;
    }
    // Otherwise the crossover it agrees with now.
    const LiveControl* cutoff = setup.control(instance + ":cutoff");
    const LiveControl* slope = setup.control(instance + ":slope");
    // Both cutoff and slope must be present and exactly equal, and the first match in instance
    // order wins. An all-pass that matches by value alone is no longer recognised once either
    // value differs.
    for (const std::string& other : setup.instances) {
        const LiveControl* c = setup.control(other + ":cutoff");
        const LiveControl* s = setup.control(other + ":slope");
        if (other != instance && feedsDriver(other) && cutoff != nullptr && slope != nullptr &&
            c != nullptr && s != nullptr && c->value == cutoff->value && s->value == slope->value) {
            return other;
        }
    }
    return std::string();
}

namespace {

// Checks a cutoff change against the tweeter floor.
bool aboveFloor(const LiveSetup& setup, const std::string& instance, float cutoff,
                std::string& error) {
    // Cutoff and floor are both compared as float. Against a double, a cutoff typed exactly at a
    // floor of 2000.1 would fail, since it narrows to about 2000.09998. A missing floor becomes 0,
    // which switches the check off.
    const float floor = static_cast<float>(setup.tweeterMinHz.value_or(0.0));
    if (floor <= 0.0f) {
        return true;
    }
    std::vector<std::string> guarded = tweeterInstances(setup);
    if (std::find(guarded.begin(), guarded.end(), instance) == guarded.end()) {
        return true;
    }
    // A cutoff equal to the floor is accepted.
    if (cutoff < floor) {
        error = number(cutoff) + " Hz is below " + setup.name + "'s tweeter floor of " +
                number(floor) + " Hz (" + std::string(kTweeterMinKey) +
                "): a tweeter fed below it may be damaged";
        return false;
    }
    return true;
}

// The other drivers a band also feeds, for "changes right.tweeter too".
std::vector<std::string> sharers(const LiveSetup& setup, const std::string& band,
                                 const std::vector<std::string>& named) {
    // Drivers the user named are left out, as their change is expected, and each remaining one is
    // listed once even if several feeds mention it.
    std::vector<std::string> result;
    for (const Feed& f : setup.feeds) {
        bool isNamed = std::any_of(named.begin(), named.end(),
                                   [&](const std::string& n) { return f.isNamed(n); });
        if (f.carries(band) && !isNamed &&
            std::find(result.begin(), result.end(), f.driver) == result.end()) {
            result.push_back(f.driver);
        }
    }
    return result;
}

// Every instance an all-pass follows moves it along, whether or not the two
// still agree: setting the crossover mends a link broken before.
void addFollowers(const LiveSetup& setup, const std::string& instance, const std::string& symbol,
                  float value, std::vector<ControlChange>& changes) {
    // Followers are found from the live values, so the new value being set does not affect who
    // follows. They need no floor check of their own: crossoverOfAllPass picks only instances that
    // feed no driver, hence no tweeter.
    for (const std::string& other : setup.instances) {
        if (other == instance || crossoverOfAllPass(setup, other) != instance) {
            continue;
        }
        ControlChange c;
        c.control = other + ":" + symbol;
        c.value = value;
        c.note = "follows " + instance + ", whose all-pass it is";
        changes.push_back(c);
    }
}

// Refuses any control of an all-pass: its cutoff and slope are its
// crossover's, and a level, delay or polarity of its own would no longer
// leave the band it carries in phase with the bands above.
bool refuseAllPass(const LiveSetup& setup, const std::string& instance, const std::string& name,
                   std::string& error) {
    // True means refused, with the error written; an ordinary instance gives false and leaves
    // error alone. Callers must run this before queueing a change, since addFollowers writes to
    // all-passes directly and does not pass through here.
    const std::string crossover = crossoverOfAllPass(setup, instance);
    if (crossover.empty()) {
        return false;
    }
    error = name + ": " + instance + " is " + crossover +
            "'s all-pass, which keeps the woofer's band in phase with the bands above it; it "
            "follows " +
            crossover + "'s cutoff and slope (set " + crossover + ":cutoff or " + crossover +
            ":slope, and " + instance +
            " moves with it) and has no level, delay or polarity "
            "of its own";
    return true;
}

} // namespace

std::string bandControl(const std::string& band, const std::string& what) {
    // "x:high" with "Level" becomes "x:highLevel". Polarity is the exception: the one control is
    // invertHigh, whichever side was given, so the caller has to turn low bands away first.
    std::string instance = instanceOf(band);
    std::string side = symbolOf(band);
    if (what == "Polarity") {
        return instance + ":invertHigh";
    }
    return instance + ":" + side + what;
}

std::vector<std::string> driverNames(const LiveSetup& setup) {
    std::vector<std::string> names;
    for (const Feed& f : setup.feeds) {
        if (std::find(names.begin(), names.end(), f.driver) == names.end()) {
            names.push_back(f.driver);
        }
    }
    // With no feeds recorded the bands themselves serve as names, in the "INSTANCE:low" form that
    // bandsOfDriver accepts.
    if (names.empty()) {
        for (const std::string& instance : setup.instances) {
            names.push_back(instance + ":low");
            names.push_back(instance + ":high");
        }
    }
    return names;
}

std::vector<std::string> bandsOfDriver(const LiveSetup& setup, const std::string& driver,
                                       std::string& error) {
    // An empty result is the failure signal, and error is then set. A name with a colon must be an
    // exact band of a known instance; it is never looked up among the feeds.
    std::vector<std::string> bands;
    auto colon = driver.rfind(':');
    if (colon != std::string::npos) {
        std::string instance = driver.substr(0, colon);
        std::string band = driver.substr(colon + 1);
        if (isInstance(setup, instance) && (band == "low" || band == "high")) {
            bands.push_back(driver);
            return bands;
        }
    } else {
        for (const Feed& f : setup.feeds) {
            if (!f.isNamed(driver)) {
                continue;
            }
            for (const Feed::Source& s : f.sources) {
                // One name may match several feeds, and a band shared by them must be returned
                // once, or resolveSettings would report its control as set twice.
                if (std::find(bands.begin(), bands.end(), s.name()) == bands.end()) {
                    bands.push_back(s.name());
                }
            }
        }
        if (!bands.empty()) {
            return bands;
        }
    }
    std::string known;
    for (const std::string& n : driverNames(setup)) {
        known += (known.empty() ? "" : ", ") + n;
    }
    error = "no driver '" + driver + "' in " + setup.name + " (its drivers: " + known + ")";
    return bands;
}

bool resolveSetting(const LiveSetup& setup, const std::string& name, const std::string& value,
                    std::vector<ControlChange>& changes, std::string& error) {
    // DRIVER.level, DRIVER.delay, DRIVER.polarity
    static const std::pair<const char*, const char*> kDriverControls[] = {
        {"level", "Level"}, {"delay", "Delay"}, {"polarity", "Polarity"}};
    // The last dot splits, so "right.tweeter.level" is driver "right.tweeter" and word "level". If
    // the last part is none of the three words, the name falls through to the forms below, which
    // lets an instance name contain a dot.
    auto dot = name.rfind('.');
    if (dot != std::string::npos) {
        std::string what = name.substr(dot + 1);
        for (const auto& [word, suffix] : kDriverControls) {
            if (what != word) {
                continue;
            }
            std::vector<std::string> bands = bandsOfDriver(setup, name.substr(0, dot), error);
            if (bands.empty()) {
                return false;
            }
            std::vector<std::string> named = {name.substr(0, dot)};
            // For a driver without a dot, rfind gives npos and adding 1 wraps to 0, so the role is
            // the whole name.
            const std::string driver = name.substr(0, dot);
            // A driver's role is its name's last part; a band named by its
            // instance has none.
            const std::string role =
                driver.find(':') != std::string::npos ? "" : driver.substr(driver.rfind('.') + 1);
            for (const std::string& band : bands) {
                // Each band is checked and appended in turn, so a refusal at a later band leaves
                // earlier changes in the list. A caller must not use the list after a false
                // return.
                if (refuseAllPass(setup, instanceOf(band), name, error)) {
                    return false;
                }
                if (std::string(suffix) == "Polarity" && symbolOf(band) != "high") {
                    error = name + ": " + band +
                            " is a low band, which has no polarity control; invert the high "
                            "band instead, or swap the woofer's wires";
                    return false;
                }
                ControlChange c;
                c.control = bandControl(band, suffix);
                std::string symbol = symbolOf(c.control);
                if (!parseForSymbol(setup, symbol, value, c.value, c.note, error)) {
                    error = name + ": " + error;
                    return false;
                }
                if (std::string(suffix) == "Delay") {
                    // The warning is made from the text as typed as well as the value in ms, and
                    // it travels with the change without stopping it.
                    const std::string w = units::bareDelayWarning(value, c.value, role);
                    c.warning = w.empty() ? "" : name + " " + value + " " + w;
                }
                // A control belongs to a band, not to a driver. Where one band feeds both sides,
                // setting left.tweeter.level also moves right.tweeter, and the note says so after
                // any note on the delay's conversion.
                std::vector<std::string> also = sharers(setup, band, named);
                if (!also.empty()) {
                    std::string list;
                    for (const std::string& a : also) {
                        list += (list.empty() ? "" : ", ") + a;
                    }
                    c.note += std::string(c.note.empty() ? "" : "; ") + "shared with " + list;
                }
                changes.push_back(c);
            }
            return true;
        }
    }
    // INSTANCE:SYMBOL, as filter-chain names it.
    if (name.find(':') != std::string::npos) {
        // The control must exist in the live set-up, whichever node it belongs to, not just those
        // of this plugin.
        const LiveControl* live = setup.control(name);
        if (live == nullptr) {
            error = "no control '" + name + "' in " + setup.name;
            return false;
        }
        if (refuseAllPass(setup, instanceOf(name), name, error)) {
            return false;
        }
        ControlChange c;
        c.control = name;
        // For a node that is not one of the plugin's instances the full name is kept as the
        // symbol. Its "x:cutoff" then does not equal "cutoff", so neither the plugin's frequency
        // parsing nor the floor and follower steps below touch it.
        std::string symbol = isInstance(setup, instanceOf(name)) ? symbolOf(name) : name;
        if (!parseForSymbol(setup, symbol, value, c.value, c.note, error)) {
            error = name + ": " + error;
            return false;
        }
        if (symbol == "cutoff" && !aboveFloor(setup, instanceOf(name), c.value, error)) {
            return false;
        }
        changes.push_back(c);
        // Only cutoff and slope are passed on, being what an all-pass shares with its crossover.
        // This comes after the floor check, so a refused cutoff moves no follower.
        if (symbol == "cutoff" || symbol == "slope") {
            addFollowers(setup, instanceOf(name), symbol, c.value, changes);
        }
        return true;
    }
    // A crossover's own controls, for the set-ups whose instances share them.
    if (name == "cutoff" || name == "slope") {
        // Collects the different cutoffs now in use. Instances at 300 and 2500 Hz give two, so a
        // bare "cutoff" is refused, while a bare "slope" is still accepted.
        std::vector<float> distinct;
        for (const std::string& instance : setup.instances) {
            const LiveControl* cutoff = setup.control(instance + ":cutoff");
            if (cutoff != nullptr &&
                std::find(distinct.begin(), distinct.end(), cutoff->value) == distinct.end()) {
                distinct.push_back(cutoff->value);
            }
        }
        // One slope for every crossover keeps each all-pass with its own;
        // one cutoff for all makes sense only where they share one now.
        if (name == "cutoff" && distinct.size() > 1) {
            std::string list;
            for (const std::string& instance : setup.instances) {
                list += (list.empty() ? "" : ", ") + instance + ":" + name;
            }
            error = setup.name + " has crossovers at more than one frequency, so '" + name +
                    "' alone is ambiguous: name one of " + list;
            return false;
        }
        // Every instance is written, all-passes included, so they stay matched to their crossovers
        // without addFollowers. Calling it here would queue the same control twice.
        for (const std::string& instance : setup.instances) {
            ControlChange c;
            c.control = instance + ":" + name;
            if (!parseForSymbol(setup, name, value, c.value, c.note, error)) {
                error = name + ": " + error;
                return false;
            }
            if (name == "cutoff" && !aboveFloor(setup, instance, c.value, error)) {
                return false;
            }
            changes.push_back(c);
        }
        return true;
    }
    error = "'" + name +
            "' is no control: give DRIVER.level, DRIVER.delay, DRIVER.polarity, cutoff, slope "
            "or INSTANCE:SYMBOL";
    return false;
}

bool resolveSettings(const LiveSetup& setup,
                     const std::vector<std::pair<std::string, std::string>>& settings,
                     std::vector<ControlChange>& changes, std::string& error) {
    std::vector<std::string> setBy; // per change, the NAME that made it
    for (const auto& [name, value] : settings) {
        if (!resolveSetting(setup, name, value, changes, error)) {
            return false;
        }
        // resize fills only the new places, so each change keeps the name that made it. If the
        // first setting makes two changes and the second makes one, setBy holds first, first,
        // second.
        setBy.resize(changes.size(), name);
    }
    // Comparing controls rather than names catches overlaps that the names hide, such as "cutoff"
    // beside "x:cutoff", or two drivers fed by the same band. Equal values are refused as well.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        for (std::size_t j = i + 1; j < changes.size(); ++j) {
            if (changes[i].control != changes[j].control) {
                continue;
            }
            error =
                changes[i].control + " is set twice, by " + setBy[i] +
                (setBy[i] == setBy[j] ? " and by " + setBy[j] + " again" : " and by " + setBy[j]) +
                ": give each control one value";
            return false;
        }
    }
    return true;
}

std::string describeValue(const std::string& symbol, float value, uint32_t rate) {
    // Takes the bare symbol, not INSTANCE:SYMBOL; a symbol not handled below comes back as the
    // plain number.
    std::string text = number(value);
    if (symbol == "cutoff") {
        return text + " Hz";
    }
    if (symbol == "slope") {
        // Switches are floats, so they are read against 0.5 rather than compared with exactly 1.
        return text + (value > 0.5f ? " (LR4, 24 dB/oct)" : " (LR2, 12 dB/oct)");
    }
    if (symbol == "lowLevel" || symbol == "highLevel") {
        return text + " dB" + (value <= kMuteLevelDb ? " (silent)" : "");
    }
    if (symbol == "lowDelay" || symbol == "highDelay") {
        text += " ms (";
        // The sample count depends on the rate. With a running rate one count is given; with 0 the
        // count is shown for each of the common rates, so the text is still of use before the
        // set-up runs.
        if (rate != 0) {
            return text + std::to_string(delaySamples(value, rate)) + " samples at " +
                   std::to_string(rate) + " Hz)";
        }
        bool first = true;
        for (uint32_t r : kCommonRates) {
            text += std::string(first ? "" : ", ") + std::to_string(delaySamples(value, r)) +
                    " samples at " + std::to_string(r) + " Hz";
            first = false;
        }
        return text + ")";
    }
    if (symbol == "invertHigh") {
        return text + (value > 0.5f ? " (inverted)" : " (normal)");
    }
    return text;
}

} // namespace xolr4::tool
