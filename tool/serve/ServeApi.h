#pragma once

// What the page reads and asks for, as JSON, on the same layers the live
// commands use: the set-ups as `status` finds them, values resolved and
// checked by `set`'s own code, and mute, solo, unmute, identify and save run
// as those commands themselves.

#include "MeasuredDrivers.h"
#include "SetupControls.h"
#include "UserGraph.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace xolr4::tool::serve {

struct ApiAnswer {
    int status = 200;
    nlohmann::json body;
};

class ServeApi {
public:
    // `command` is the xolr4 executable that runs mute, save and the others.
    explicit ServeApi(std::string command) : command_(std::move(command)) {}

    // GET /api/state: every set-up, its drivers, controls, notes and response.
    ApiAnswer state();
    // POST /api/set {"setup": SINK, "settings": [[NAME, VALUE], ...]}: all
    // checked before any is sent, as `xolr4 set` does.
    ApiAnswer set(const nlohmann::json& request);
    // POST /api/mute, /api/solo, /api/unmute, /api/identify, /api/save
    // {"setup": SINK, "drivers": [DRIVER, ...]}.
    ApiAnswer run(const std::string& command, const nlohmann::json& request);

    // The measured drivers of the running set-up `sink` (the only one when
    // empty), drawn with its curves from then on; false with `error`.
    bool loadMeasurements(const std::string& sink, const std::vector<MeasuredFile>& files,
                          bool throughSetup, std::string& error);

private:
    // The connection, made again when PipeWire went away; false with `error`.
    bool connected(std::string& error);
    // The set-ups running now, connecting again once when none is seen.
    std::vector<LiveSetup> currentSetups();
    // The running set-up a request names, with the mutex held; false with
    // the answer to give when PipeWire is gone or no such set-up runs.
    bool requestedSetup(const nlohmann::json& request, std::vector<LiveSetup>& setups,
                        const LiveSetup*& setup, ApiAnswer& refusal);

    std::string command_;
    std::mutex mutex_; // one request at a time talks to PipeWire
    std::unique_ptr<UserGraph> client_;
    std::optional<Measurements> measured_;
};

// The frequencies the page's graphs are drawn at.
std::vector<double> pageFrequencies();

// The changes a POST /api/set asks for, resolved and checked by `set`'s
// own code; false with `error` (one sentence) when any is refused.
bool resolveRequest(const LiveSetup& setup, const nlohmann::json& request,
                    std::vector<ControlChange>& changes, std::string& error);

// A set-up as the page shows it (no PipeWire needed: a unit test builds one).
// `measured`, when it is this set-up's, adds the measured drivers through
// its filters and their sum per input.
nlohmann::json setupJson(const LiveSetup& setup, const std::vector<std::string>& moduleArgs,
                         uint32_t cookie, bool mixerCopiesSingleInput = false,
                         const Measurements* measured = nullptr);

} // namespace xolr4::tool::serve
