// xolr4 serve without a browser or a daemon: who may send what (the Host,
// Origin and token rules), the values a request asks for as `set` resolves
// and refuses them, and the drawn responses against the Linkwitz-Riley
// closed form.

#include "ConfigReader.h"
#include "MeasuredDrivers.h"
#include "ResponseAnalysis.h"
#include "ServeAccess.h"
#include "ServeApi.h"
#include "SetupControls.h"
#include "SetupResponse.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace tool = xolr4::tool;
namespace serve = xolr4::tool::serve;
using nlohmann::json;

namespace {

constexpr const char* kSymbols[] = {"cutoff",   "slope",     "lowLevel",  "highLevel",
                                    "lowDelay", "highDelay", "invertHigh"};
// A Linkwitz-Riley band at its crossover: half the amplitude.
const double kCrossoverDb = 20.0 * std::log10(0.5);

tool::LiveSetup running(const std::vector<std::pair<std::string, float>>& cutoffs,
                        const std::string& feeds, std::vector<std::string> inputs,
                        std::vector<std::string> outputs) {
    const tool::NodeProperties props{
        {"node.name", "xolr4_test"}, {"xolr4.feeds", feeds}, {"xolr4.tweeter-min", "1500"}};
    std::vector<tool::LiveControl> controls;
    for (const auto& [instance, cutoff] : cutoffs) {
        for (const char* symbol : kSymbols) {
            const std::string name = symbol;
            controls.push_back(tool::LiveControl{instance + ":" + name, name == "cutoff"  ? cutoff
                                                                        : name == "slope" ? 1.0f
                                                                                          : 0.0f});
        }
    }
    tool::LiveSetup s;
    EXPECT_TRUE(tool::readRunningSink(props, controls, s));
    s.rate = 48000;
    s.inputPositions = std::move(inputs);
    for (const std::string& p : outputs) {
        s.outputs.push_back(tool::LiveOutput{p, {}});
    }
    return s;
}

tool::LiveSetup stereo() {
    return running({{"xo", 2000.0f}},
                   "FL=left.woofer@xo:low FR=left.tweeter@xo:high RL=right.woofer@xo:low "
                   "RR=right.tweeter@xo:high",
                   {"FL", "FR"}, {"FL", "FR", "RL", "RR"});
}

void setControl(tool::LiveSetup& s, const std::string& name, float value) {
    for (tool::LiveControl& c : s.controls) {
        if (c.name == name) {
            c.value = value;
        }
    }
}

TEST(ServeAccess, HostOriginTokenAndMethod) {
    serve::AccessRules local{"127.0.0.1", 8580, true, "", {}};
    serve::AccessRules open{"0.0.0.0", 8580, false, std::string(32, 'a'), {"pi", "pi.local"}};
    const std::string token(32, 'a');
    struct Case {
        const serve::AccessRules* rules;
        serve::RequestFacts request;
        int status;
    };
    const Case cases[] = {
        {&local, {"GET", "/", "127.0.0.1:8580", "", "", "", "", "", ""}, 0},
        {&local, {"GET", "/", "localhost:8580", "", "", "", "", "", ""}, 0},
        {&local, {"GET", "/", "[::1]:8580", "", "", "", "", "", ""}, 0},
        // DNS rebinding: a name that resolves here but is not this machine's.
        {&local, {"GET", "/api/state", "attacker.example:8580", "", "", "", "", "", ""}, 421},
        {&local, {"GET", "/", "127.0.0.1:9999", "", "", "", "", "", ""}, 421},
        {&local, {"GET", "/", "", "", "", "", "", "", ""}, 421},
        {&local, {"GET", "/", "192.168.1.5:8580", "", "", "", "", "", ""}, 421},
        // Another origin, by its Origin header or by what the browser says.
        {&local,
         {"POST", "/api/set", "127.0.0.1:8580", "http://attacker.example", "", "application/json",
          "", "", ""},
         403},
        {&local,
         {"POST", "/api/set", "127.0.0.1:8580", "http://localhost:8580", "", "application/json", "",
          "", ""},
         403},
        {&local,
         {"POST", "/api/set", "127.0.0.1:8580", "", "cross-site", "application/json", "", "", ""},
         403},
        {&local,
         {"POST", "/api/set", "127.0.0.1:8580", "http://127.0.0.1:8580", "same-origin",
          "application/json", "", "", ""},
         0},
        // A form another page could send: not JSON, so no change.
        {&local, {"POST", "/api/set", "127.0.0.1:8580", "", "", "text/plain", "", "", ""}, 415},
        {&local,
         {"PUT", "/api/set", "127.0.0.1:8580", "", "", "application/json", "", "", ""},
         405},
        {&local, {"DELETE", "/", "127.0.0.1:8580", "", "", "", "", "", ""}, 405},
        // Off loopback: the token, by header, cookie or address; nothing without.
        {&open, {"GET", "/api/state", "192.168.1.5:8580", "", "", "", "", "", ""}, 401},
        {&open, {"GET", "/", "192.168.1.5:8580", "", "", "", "", "", ""}, 401},
        {&open, {"GET", "/api/state", "192.168.1.5:8580", "", "", "", token, "", ""}, 0},
        {&open, {"GET", "/api/state", "pi.local:8580", "", "", "", "", token, ""}, 0},
        {&open, {"GET", "/", "[fe80::1]:8580", "", "", "", "", "", token}, 0},
        {&open,
         {"GET", "/api/state", "192.168.1.5:8580", "", "", "", std::string(32, 'b'), "", ""},
         401},
        {&open, {"GET", "/api/state", "192.168.1.5:8580", "", "", "", token + "a", "", ""}, 401},
        {&open, {"GET", "/api/state", "evil.example:8580", "", "", "", token, "", ""}, 421},
        {&open,
         {"POST", "/api/set", "192.168.1.5:8580", "http://evil.example", "", "application/json",
          token, "", ""},
         403},
    };
    for (const Case& c : cases) {
        serve::Verdict v = serve::checkRequest(*c.rules, c.request);
        EXPECT_EQ(v.status, c.status)
            << c.request.method << " " << c.request.path << " Host " << c.request.host << " Origin "
            << c.request.origin << ": " << v.reason;
        EXPECT_EQ(v.reason.empty(), c.status == 0);
    }
    // Listening on one address of this machine, another address is not it.
    serve::AccessRules one{"192.168.1.5", 8580, false, token, {}};
    EXPECT_EQ(
        serve::checkRequest(one, {"GET", "/", "10.0.0.7:8580", "", "", "", token, "", ""}).status,
        421);
    EXPECT_TRUE(serve::isLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(serve::isLoopbackAddress("127.1.2.3"));
    EXPECT_TRUE(serve::isLoopbackAddress("::1"));
    EXPECT_FALSE(serve::isLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(serve::isLoopbackAddress("::"));
    EXPECT_FALSE(serve::isLoopbackAddress("192.168.1.5"));
    const std::string a = serve::newToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, serve::newToken());
}

// What the page sends resolves as `set` resolves the same words, to the
// plugin's numbers worked out by hand; a refusal changes nothing.
TEST(ServeApi, ValuesResolveAndRefuseAsSetDoes) {
    const tool::LiveSetup s = stereo();
    struct Good {
        json setting;
        const char* control;
        float value;
    };
    const Good good[] = {
        {json::array({"cutoff", "2200"}), "xo:cutoff", 2200.0f},
        {json::array({"cutoff", "2.2kHz"}), "xo:cutoff", 2200.0f},
        {json::array({"cutoff", 2200}), "xo:cutoff", 2200.0f},
        {json::array({"slope", "lr2"}), "xo:slope", 0.0f},
        {json::array({"left.tweeter.level", "-3dB"}), "xo:highLevel", -3.0f},
        {json::array({"left.woofer.level", -60}), "xo:lowLevel", -60.0f},
        // 34.3 mm at 343 m/s is 0.1 ms.
        {json::array({"tweeter.delay", "34.3mm"}), "xo:highDelay", 0.1f},
        {json::array({"tweeter.delay", "4smp"}), "xo:highDelay", 4.0f / 48.0f},
        {json::array({"left.tweeter.polarity", "inverted"}), "xo:invertHigh", 1.0f},
    };
    for (const Good& g : good) {
        std::vector<tool::ControlChange> changes;
        std::string error;
        ASSERT_TRUE(
            serve::resolveRequest(s, json{{"settings", json::array({g.setting})}}, changes, error))
            << g.setting.dump() << ": " << error;
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].control, g.control);
        EXPECT_NEAR(changes[0].value, g.value, 1e-6f) << g.setting.dump();
        // The same words on set's command line.
        std::vector<tool::ControlChange> bySet;
        const std::string word =
            g.setting[1].is_string() ? g.setting[1].get<std::string>() : g.setting[1].dump();
        ASSERT_TRUE(tool::resolveSetting(s, g.setting[0], word, bySet, error));
        EXPECT_EQ(bySet[0].value, changes[0].value);
    }
    const char* refused[][3] = {
        {"cutoff", "1000", "floor"}, // below the tweeter's floor of 1500 Hz
        {"cutoff", "nan", ""},
        {"cutoff", "NaN", ""},
        {"cutoff", "inf", ""},
        {"cutoff", "1e400", ""},
        {"cutoff", "9000", "range"},
        {"cutoff", "", ""},
        {"slope", "36", ""},
        {"left.tweeter.level", "12.5", "range"},
        {"left.tweeter.level", "-1e38", ""},
        {"left.tweeter.delay", "51ms", "range"},
        {"left.woofer.polarity", "inverted", "low band"},
        {"left.supertweeter.level", "-3", "no driver"},
        {"subwoofer.level", "-3", "no driver"},
        {"xo:nothing", "1", "no control"},
        {"volume", "1", "no control"},
    };
    for (const auto& r : refused) {
        std::vector<tool::ControlChange> changes;
        std::string error;
        // A good value first: one refused value refuses the whole request.
        json request = {{"settings", json::array({json::array({"left.tweeter.level", "-2"}),
                                                  json::array({r[0], r[1]})})}};
        EXPECT_FALSE(serve::resolveRequest(s, request, changes, error)) << r[0] << " " << r[1];
        EXPECT_NE(error.find(r[2]), std::string::npos) << r[0] << " " << r[1] << ": " << error;
        EXPECT_FALSE(error.empty());
    }
    for (const json& bad :
         {json::object(), json{{"settings", "cutoff 2000"}}, json{{"settings", json::array()}},
          json{{"settings", json::array({json::array({"cutoff"})})}},
          json{{"settings", json::array({json::array({1, "2000"})})}},
          json{{"settings", json::array({json::array({"cutoff", 1e308})})}}}) {
        std::vector<tool::ControlChange> changes;
        std::string error;
        EXPECT_FALSE(serve::resolveRequest(s, bad, changes, error)) << bad.dump();
    }
}

// What the page is told of a set-up: its drivers with the controls that move
// them, which share a band, and a note where a tweeter nears its floor or no
// floor guards it.
TEST(ServeApi, SetupAsThePageShowsIt) {
    // Nothing of the user's is read: the state and drop-in folders are empty.
    const std::string home = ::testing::TempDir() + "serve-home";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    tool::LiveSetup s = stereo();
    json j = serve::setupJson(s, {}, 0);
    ASSERT_EQ(j["drivers"].size(), 4u);
    EXPECT_EQ(j["drivers"][1]["name"], "left.tweeter");
    EXPECT_EQ(j["drivers"][1]["level"], "xo:highLevel");
    EXPECT_EQ(j["drivers"][1]["polarity"], "xo:invertHigh");
    EXPECT_FALSE(j["drivers"][0].contains("polarity"));
    EXPECT_EQ(j["drivers"][1]["sharedWith"], json::array({"right.tweeter"}));
    EXPECT_EQ(j["controls"]["xo:cutoff"]["text"], "2000 Hz");
    const auto noteWith = [](const json& notes, const std::string& words) {
        for (const json& n : notes) {
            if (n.get<std::string>().find(words) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(noteWith(j["notes"], "near its floor"));
    // 1700 Hz is within a fifth of the floor of 1500 Hz.
    setControl(s, "xo:cutoff", 1700.0f);
    j = serve::setupJson(s, {}, 0);
    EXPECT_TRUE(noteWith(j["notes"], "left.tweeter is crossed at 1700 Hz, near its floor"));
    s.props.erase("xolr4.tweeter-min");
    s.tweeterMinHz.reset();
    j = serve::setupJson(s, {}, 0);
    EXPECT_TRUE(noteWith(j["notes"], "no tweeter floor"));
    EXPECT_TRUE(noteWith(j["notes"], "no response is drawn"));
}

// The stereo two-way's graph as the shipped file writes it, through the
// response walk at chosen points.
class ServeResponse : public ::testing::Test {
protected:
    bool load(const char* file, std::string& sink) {
        tool::config::Document whole;
        std::string error;
        if (!tool::config::readConfigFile(
                std::string(XOLR4_SOURCE_DIR) + "/deploy/pipewire/" + file, whole, error)) {
            return false;
        }
        const tool::config::Value* modules = whole.root.find("context.modules");
        const tool::config::Value* args = modules->children.at(0).find("args");
        args_ = {whole.text.substr(args->offset, args->length)};
        sink = args->find("capture.props")->find("node.name")->text;
        return tool::findGraphArgs(args_, sink, doc_, graph_);
    }
    std::vector<std::string> args_;
    tool::config::Document doc_;
    const tool::config::Value* graph_ = nullptr;
};

TEST_F(ServeResponse, EachBandIsHalfAtItsCutoffAndTheSumIsFlat) {
    std::string sink;
    ASSERT_TRUE(load("xolr4-stereo-2way.conf", sink));
    for (float cutoff : {80.0f, 2000.0f, 5000.0f}) {
        for (float slope : {1.0f, 0.0f}) {
            tool::LiveSetup s = stereo();
            s.name = sink;
            setControl(s, "xo:cutoff", cutoff);
            setControl(s, "xo:slope", slope);
            const tool::SetupResponse r =
                tool::setupResponse(s, *graph_, {static_cast<double>(cutoff)});
            ASSERT_EQ(r.outputs.size(), 4u);
            ASSERT_EQ(r.inputSums.size(), 2u);
            EXPECT_EQ(r.outputs[1].name, "left.tweeter");
            EXPECT_EQ(r.outputs[3].position, "RR");
            for (const tool::ResponseCurve& o : r.outputs) {
                EXPECT_NEAR(tool::responseDb(o.response[0]), kCrossoverDb, 0.01)
                    << o.name << " at " << cutoff << " Hz, slope " << slope;
            }
            // LR4 bands meet in phase, LR2 (high band inverted) too.
            EXPECT_NEAR(std::arg(r.outputs[0].response[0]), std::arg(r.outputs[1].response[0]),
                        1e-3);
            const tool::SetupResponse wide =
                tool::setupResponse(s, *graph_, tool::logFrequencies(10.0, 20000.0, 200));
            for (const tool::ResponseCurve& sum : wide.inputSums) {
                for (const auto& h : sum.response) {
                    EXPECT_NEAR(tool::responseDb(h), 0.0, tool::kFlatToleranceDb) << sum.name;
                }
            }
        }
    }
}

TEST_F(ServeResponse, LevelsDelaysAndPolarityShowInTheCurves) {
    std::string sink;
    ASSERT_TRUE(load("xolr4-stereo-2way.conf", sink));
    tool::LiveSetup s = stereo();
    s.name = sink;
    setControl(s, "xo:highLevel", -6.0f);
    const double f = 2000.0;
    tool::SetupResponse r = tool::setupResponse(s, *graph_, {f, 16000.0});
    EXPECT_NEAR(tool::responseDb(r.outputs[1].response[0]), kCrossoverDb - 6.0, 0.01);
    // Far above the cutoff the LR4 high band is within 0.01 dB of its level.
    EXPECT_NEAR(tool::responseDb(r.outputs[1].response[1]), -6.0, 0.01);
    setControl(s, "xo:highLevel", -60.0f);
    r = tool::setupResponse(s, *graph_, {f});
    EXPECT_LT(tool::responseDb(r.outputs[1].response[0]), -250.0);
    // Inverted, the LR4 bands cancel at the crossover.
    setControl(s, "xo:highLevel", 0.0f);
    setControl(s, "xo:invertHigh", 1.0f);
    r = tool::setupResponse(s, *graph_, {f});
    EXPECT_LT(tool::responseDb(r.inputSums[0].response[0]), -100.0);
    // Twelve samples of delay at 48 kHz turn the phase by 2 pi f 12 / 48000.
    setControl(s, "xo:invertHigh", 0.0f);
    setControl(s, "xo:highDelay", 0.25f);
    const tool::SetupResponse plain = tool::setupResponse(stereo(), *graph_, {f});
    r = tool::setupResponse(s, *graph_, {f});
    const double turned = std::arg(r.outputs[1].response[0] / plain.outputs[1].response[0]);
    EXPECT_NEAR(turned, std::remainder(-2.0 * M_PI * f * 12.0 / 48000.0, 2.0 * M_PI), 1e-6);
}

TEST_F(ServeResponse, ThreeWayWithItsAllPassSumsFlat) {
    std::string sink;
    ASSERT_TRUE(load("xolr4-stereo-3way.conf", sink));
    tool::LiveSetup s = running({{"split1", 500.0f}, {"split2", 3000.0f}, {"allpass2", 3000.0f}},
                                "FL=left.woofer@split1:low FR=left.mid@split2:low "
                                "RL=left.tweeter@split2:high RR=right.woofer@split1:low "
                                "FC=right.mid@split2:low LFE=right.tweeter@split2:high",
                                {"FL", "FR"}, {"FL", "FR", "RL", "RR", "FC", "LFE"});
    s.name = sink;
    tool::SetupResponse r = tool::setupResponse(s, *graph_, {500.0, 3000.0});
    ASSERT_EQ(r.outputs.size(), 6u);
    EXPECT_TRUE(r.unknown.empty());
    // The woofer through the all-pass is still half at its crossover.
    EXPECT_NEAR(tool::responseDb(r.outputs[0].response[0]), kCrossoverDb, 0.01);
    const tool::SetupResponse wide =
        tool::setupResponse(s, *graph_, tool::logFrequencies(20.0, 20000.0, 200));
    for (const auto& h : wide.inputSums[1].response) {
        EXPECT_NEAR(tool::responseDb(h), 0.0, tool::kFlatToleranceDb);
    }
    // The mixer's gains as they are in force: both halves of the woofer's
    // all-pass at 0.5 put it 6 dB down.
    s.controls.push_back(tool::LiveControl{"lowsum:Gain 1", 0.5f});
    s.controls.push_back(tool::LiveControl{"lowsum:Gain 2", 0.5f});
    r = tool::setupResponse(s, *graph_, {50.0});
    EXPECT_NEAR(tool::responseDb(r.outputs[0].response[0]), kCrossoverDb, 0.01);
}

// Two graph inputs into one summed subwoofer: each input reaches it at the
// summing gain of one half, both together at unity.
TEST_F(ServeResponse, TwoOneSumsBothSidesIntoTheSubwoofer) {
    std::string sink;
    ASSERT_TRUE(load("xolr4-2.1.conf", sink));
    tool::LiveSetup s = running({{"left", 80.0f}, {"right", 80.0f}},
                                "FL=left.satellite@left:high FR=right.satellite@right:high "
                                "LFE=sub@left:low,right:low",
                                {"FL", "FR"}, {"FL", "FR", "LFE"});
    s.name = sink;
    // No live value of the mixers' gains here: the file's are the ones in force.
    const tool::SetupResponse r = tool::setupResponse(s, *graph_, {20.0, 80.0, 10000.0});
    ASSERT_EQ(r.outputs.size(), 3u);
    ASSERT_EQ(r.inputSums.size(), 2u);
    EXPECT_EQ(r.outputs[2].name, "sub");
    EXPECT_TRUE(r.unknown.empty());
    EXPECT_NEAR(tool::responseDb(r.outputs[2].response[0]), 0.0, 0.05);
    EXPECT_NEAR(tool::responseDb(r.outputs[0].response[1]), kCrossoverDb, 0.01);
    for (const tool::ResponseCurve& sum : r.inputSums) {
        EXPECT_NEAR(tool::responseDb(sum.response[0]), kCrossoverDb, 0.05) << sum.name;
        EXPECT_NEAR(tool::responseDb(sum.response[2]), 0.0, 0.01) << sum.name;
    }
}

// An ideal driver measured: flat, a known number of samples after the
// timing reference, at a known level.
serve::MeasuredFile idealDriver(const std::string& driver, int delaySamples, double level) {
    serve::MeasuredFile f{driver, {}};
    f.response.path = driver + ".txt";
    f.response.rate = 48000.0;
    f.response.levelKnown = true;
    f.response.samples.assign(8192, 0.0);
    f.response.samples[static_cast<std::size_t>(delaySamples)] = level;
    return f;
}

// The measured drivers through the filters in force equal the bands' closed
// form times the measurement, the earliest arrival (24 samples) taken out.
TEST_F(ServeResponse, MeasuredDriversAreDrawnThroughTheFiltersInForce) {
    std::string sink;
    ASSERT_TRUE(load("xolr4-stereo-2way.conf", sink));
    const double rate = 48000.0;
    const std::vector<double> f = {10.0, 300.0, 2000.0, 3000.0, 6000.0, 24000.0};
    const std::vector<serve::MeasuredFile> files = {idealDriver("left.woofer", 24, 1.0),
                                                    idealDriver("left.tweeter", 36, 0.5)};
    const auto late = [&](double hz, int samples) {
        return std::polar(1.0, -2.0 * M_PI * hz * samples / rate);
    };
    // The plugin designs its coefficients in single precision.
    const auto near = [](std::complex<double> got, std::complex<double> want) {
        return std::abs(got - want) <= 1e-5 * std::max(1.0, std::abs(want));
    };
    tool::LiveSetup reference = stereo();
    reference.name = sink;
    tool::LiveSetup now = reference;
    setControl(now, "xo:cutoff", 3000.0f);
    setControl(now, "xo:highLevel", 20.0f * std::log10(2.0f));
    const double gain = std::pow(10.0, static_cast<double>(20.0f * std::log10(2.0f)) / 20.0);
    const tool::SetupResponse r = tool::setupResponse(now, *graph_, f);
    for (bool through : {false, true}) {
        serve::Measurements m;
        std::string error;
        ASSERT_TRUE(serve::measureDrivers(reference, *graph_, f, files, through, false, m, error))
            << error;
        const serve::MeasuredResponse drawn = serve::measuredResponse(m, r);
        ASSERT_EQ(drawn.drivers.size(), 2u);
        EXPECT_EQ(drawn.drivers[1].name, "left.tweeter");
        EXPECT_EQ(drawn.drivers[1].position, "FR");
        // Only the left side is measured: its input's sum alone is drawn.
        ASSERT_EQ(drawn.sums.size(), 1u);
        EXPECT_EQ(drawn.sums[0].position, "FL");
        for (std::size_t k = 1; k + 1 < f.size(); ++k) {
            // Through the set-up, the filters of then divided out: the
            // driver alone is the measurement over them.
            std::complex<double> woofer = tool::bandResponse(true, 3000.0, 4, rate, f[k]);
            std::complex<double> tweeter =
                0.5 * gain * tool::bandResponse(false, 3000.0, 4, rate, f[k]) * late(f[k], 12);
            if (through) {
                woofer /= tool::bandResponse(true, 2000.0, 4, rate, f[k]);
                tweeter /= tool::bandResponse(false, 2000.0, 4, rate, f[k]);
            }
            EXPECT_TRUE(near(drawn.drivers[0].response[k], woofer))
                << through << " " << f[k] << " Hz: " << drawn.drivers[0].response[k] << " "
                << woofer;
            EXPECT_TRUE(near(drawn.drivers[1].response[k], tweeter))
                << through << " " << f[k] << " Hz: " << drawn.drivers[1].response[k] << " "
                << tweeter;
            EXPECT_TRUE(near(drawn.sums[0].response[k], woofer + tweeter)) << f[k] << " Hz";
        }
        // At the measurements' Nyquist frequency nothing is known; at 10 Hz
        // the tweeter's path of then was far below the noise.
        EXPECT_TRUE(std::isnan(drawn.drivers[0].response.back().real()));
        EXPECT_EQ(std::isnan(drawn.drivers[1].response.front().real()), through);
        EXPECT_FALSE(std::isnan(drawn.drivers[0].response.front().real()));
    }
    serve::Measurements m;
    std::string error;
    EXPECT_FALSE(serve::measureDrivers(reference, *graph_, f,
                                       {idealDriver("left.subwoofer", 24, 1.0), files[0]}, true,
                                       false, m, error));
    EXPECT_NE(error.find("no driver 'left.subwoofer'"), std::string::npos) << error;
    EXPECT_FALSE(
        serve::measureDrivers(reference, *graph_, f, {files[0], files[0]}, true, false, m, error));
    EXPECT_NE(error.find("twice"), std::string::npos) << error;

    // As the page gets them: beside the curves, in dB, a gap where unknown.
    ASSERT_TRUE(serve::measureDrivers(reference, *graph_, serve::pageFrequencies(), files, false,
                                      false, m, error));
    const json j = serve::setupJson(now, args_, 0, false, &m);
    const json& measured = j["response"]["measured"];
    ASSERT_EQ(measured.size(), 2u);
    const json& frequencies = j["response"]["frequencies"];
    for (std::size_t k = 0; k < frequencies.size(); ++k) {
        const double hz = frequencies[k].get<double>();
        if (hz >= rate / 2.0) {
            EXPECT_TRUE(measured[1]["db"][k].is_null());
            continue;
        }
        const double want =
            tool::responseDb(0.5 * gain * tool::bandResponse(false, 3000.0, 4, rate, hz));
        EXPECT_NEAR(measured[1]["db"][k].get<double>(), std::max(want, -300.0), 0.006) << hz;
    }
    EXPECT_EQ(j["response"]["measuredSums"].size(), 1u);
    EXPECT_NE(j["response"]["measuredFrom"].get<std::string>().find("left.tweeter from "
                                                                    "left.tweeter.txt"),
              std::string::npos);
}

// A mixer fed one input: before PipeWire 1.3.81 it passes it on at unity,
// whatever its gain; from then on the gain applies.
TEST(ServeResponseMixer, ASingleInputIsCopiedWhereTheDaemonDoesSo) {
    const tool::config::Document doc = tool::config::parseConfig(R"(
        capture.props = { node.name = "xolr4_test" }
        filter.graph = {
            nodes = [
                { type = lv2 name = xo plugin = "https://xolr4.dev/plugins/xolr4" }
                { type = builtin name = half label = mixer control = { "Gain 1" = 0.5 } }
            ]
            links = [ { output = "xo:low" input = "half:In 1" } ]
            inputs = [ "xo:in" ]
            outputs = [ "half:Out" "xo:high" ]
        })");
    ASSERT_TRUE(doc.ok());
    tool::LiveSetup s = stereo();
    const tool::config::Value& graph = *doc.root.find("filter.graph");
    const double bass = 20.0; // where the low band passes at unity
    const double halfDb = 20.0 * std::log10(0.5);
    EXPECT_NEAR(
        tool::responseDb(tool::setupResponse(s, graph, {bass}, false).outputs[0].response[0]),
        halfDb, 0.05);
    EXPECT_NEAR(
        tool::responseDb(tool::setupResponse(s, graph, {bass}, true).outputs[0].response[0]), 0.0,
        0.05);
}

} // namespace
