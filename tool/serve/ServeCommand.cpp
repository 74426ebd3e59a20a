// xolr4 serve: a page in the browser for tuning the running set-ups, with
// their response drawn, on the same layers as the live commands.

#include "CommandLine.h"
#include "Commands.h"
#include "ImpulseResponseFile.h"
#include "LiveTarget.h"
#include "Messages.h"
#include "ServeAccess.h"
#include "ServeApi.h"
#include "UserGraph.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace xolr4::tool {

namespace {

constexpr int kDefaultPort = 8580;
// Far more than any request of the page; a larger body is refused unread.
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// The page's files, by the only paths that serve them: no path of a
// request reaches the file system.
struct PageFile {
    const char* route;
    const char* file;
    const char* type;
};
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/app.css", "app.css", "text/css; charset=utf-8"},
};

const char kServeHelp[] =
    "usage: xolr4 serve [--listen ADDR] [--port N] [--sink NAME] [DRIVER=MEASUREMENT...]\n"
    "\n"
    "Serves a page for tuning the set-ups running in your PipeWire from a browser:\n"
    "each driver's level, delay and polarity and each crossover, in the words of\n"
    "`xolr4 set` and checked as it checks them, the response of every output and\n"
    "of each input's sum drawn from the plugin's own filters, and buttons for\n"
    "mute, solo, unmute, identify and save. It listens on 127.0.0.1 (this machine\n"
    "only) unless --listen names another address (0.0.0.0: every network); then it\n"
    "prints an address with a token, without which nothing is read or changed.\n"
    "--port 0 picks a free port. Ctrl-C stops it.\n"
    "\n"
    "DRIVER=MEASUREMENT, as `xolr4 align` takes them, draws each measured driver\n"
    "through the filters in force and their sum per input, as they change. They\n"
    "are read once, when serve starts, and belong to one running set-up.\n"
    "\n"
    "options:\n"
    "  --listen ADDR       the address to listen on (127.0.0.1)\n"
    "  --port N            the port (8580)\n"
    "  --sink NAME         the set-up measured (without it, the one running)\n"
    "  --crossover-off     the drivers were measured with the crossover off;\n"
    "                      without it, through the set-up at the values in force\n"
    "                      when serve starts\n"
    "  --t0 SAMPLES        the sample index of t=0 in WAV and FLAC measurements\n";

// This program's own file: the one mute, save and the others run as.
std::string executablePath() {
    // readlink writes no terminating zero, so the string is built from the count it returns. When
    // the link cannot be read the bare name "xolr4" stands in, and executableDir then yields ".".
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("xolr4");
}

std::string executableDir() {
    const std::string p = executablePath();
    // "/usr/bin/xolr4" gives "/usr/bin". A program directly under the root gives "", which still
    // works because readPage appends a path starting with a slash.
    return p.find('/') == std::string::npos ? "." : p.substr(0, p.rfind('/'));
}

// This machine's IPv4 addresses off loopback (an IPv6 one needs its zone in
// an address, which a phone's browser does not take).
std::vector<std::string> networkAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    // On failure there is no list to free, and the empty result only shortens what announce
    // prints.
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface may be listed without any address, so the null test has to come before
        // sa_family is read.
        if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                      sizeof text);
            out.push_back(text);
        }
    }
    freeifaddrs(list);
    return out;
}

// Reads in binary, so the bytes are served as they are on disk. False means the file could not be
// opened; an empty file still counts as read.
bool readWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// Walks the "name=value" parts between semicolons and returns the first match. For "a=1; t=xy" and
// the name "t", the first part ends at index 3, the next starts at 4, loses its leading space and
// yields "xy". A cookie that is absent and one that is empty both give "".
std::string cookieValue(const std::string& header, const std::string& name) {
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(';', at);
        std::string part = header.substr(at, end == std::string::npos ? end : end - at);
        auto first = part.find_first_not_of(' ');
        part = first == std::string::npos ? "" : part.substr(first);
        // The "=" is part of the comparison, so a cookie whose name merely begins with the wanted
        // name does not match.
        if (part.compare(0, name.size() + 1, name + "=") == 0) {
            return part.substr(name.size() + 1);
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return "";
}

// Copies what the access check needs out of the HTTP library's request, so that
// serve::checkRequest works on plain fields. A header or parameter that was not sent arrives as an
// empty string.
serve::RequestFacts factsOf(const httplib::Request& req) {
    serve::RequestFacts f;
    f.method = req.method;
    f.path = req.path;
    f.host = req.get_header_value("Host");
    f.origin = req.get_header_value("Origin");
    f.fetchSite = req.get_header_value("Sec-Fetch-Site");
    f.contentType = req.get_header_value("Content-Type");
    const std::string auth = req.get_header_value("Authorization");
    // The scheme is matched exactly, with its capital and one space, which makes the 7 characters
    // cut off below. With any other scheme the bearer field keeps its initial value.
    if (auth.compare(0, 7, "Bearer ") == 0) {
        f.bearer = auth.substr(7);
    }
    f.cookieToken = cookieValue(req.get_header_value("Cookie"), serve::kTokenCookie);
    f.queryToken = req.get_param_value("token");
    return f;
}

void answer(httplib::Response& res, const serve::ApiAnswer& a) {
    res.status = a.status;
    // The values in force change while the page is open, so a stored answer would show old ones.
    res.set_header("Cache-Control", "no-store");
    res.set_content(a.body.dump(), "application/json");
}

bool parseBody(const httplib::Request& req, nlohmann::json& out, httplib::Response& res) {
    // With exceptions turned off, text that does not parse comes back as a discarded value, an
    // empty body included. Valid JSON that is not an object, such as a list, is refused too, so
    // the handlers can look up members by name.
    out = nlohmann::json::parse(req.body, nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        // The nested braces become a JSON object because each inner pair starts with a string. On
        // false the response is already complete and the caller must add nothing to it.
        answer(res, {400, {{"ok", false}, {"error", "the body is not a JSON object"}}});
        return false;
    }
    return true;
}

struct ServeOptions {
    std::vector<std::pair<std::string, std::string>> measurements; // DRIVER, FILE
    // Kept optional because 0 is a valid index and must be told apart from an option that was not
    // given.
    std::optional<double> t0;
    std::string sink;
    bool crossoverOn = true;
    std::string listen = "127.0.0.1";
    int port = kDefaultPort;
};

// The command line's values, or its first mistake ("" when none).
std::string readOptions(const CommandLine& commandLine, ServeOptions& options) {
    for (const std::string& arg : commandLine.operands) {
        // Only the first "=" splits, so a file name may contain more of them:
        // "left.tweeter=a=b.wav" gives the driver "left.tweeter" and the file "a=b.wav". An empty
        // driver or file is a mistake.
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) {
            return "'" + arg + "' is not DRIVER=MEASUREMENT";
        }
        options.measurements.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    }
    if (commandLine.has("--t0")) {
        const std::string text = commandLine.last("--t0");
        char* end = nullptr;
        const double x = std::strtod(text.c_str(), &end);
        // Empty text needs its own test, because strtod then leaves end on the terminating zero
        // just as it does after a whole number. The finite test turns away "inf" and "nan", which
        // strtod accepts.
        if (text.empty() || *end != '\0' || !std::isfinite(x) || x < 0.0) {
            return "--t0 needs the sample index of t=0 (0 or more)";
        }
        options.t0 = x;
    }
    // These options only describe how measurements were taken, so they are refused when there are
    // none. The test on t0 asks whether it was given, not whether it is nonzero: "--t0 0" alone is
    // a mistake as well.
    if (options.measurements.empty() &&
        (commandLine.has("--sink") || commandLine.has("--crossover-off") || options.t0)) {
        return "--sink, --crossover-off and --t0 go with DRIVER=MEASUREMENT";
    }
    options.sink = commandLine.last("--sink");
    options.crossoverOn = !commandLine.has("--crossover-off");
    if (commandLine.has("--listen")) {
        options.listen = commandLine.last("--listen");
    }
    if (commandLine.has("--port")) {
        const std::string text = commandLine.last("--port");
        char* end = nullptr;
        long p = std::strtol(text.c_str(), &end, 10);
        // A number too large for a long comes back as the largest or smallest long, so the range
        // test catches overflow without looking at errno. 0 is let through and makes bindPort pick
        // a free port.
        if (text.empty() || *end != '\0' || p < 0 || p > 65535) {
            return "--port takes 0 to 65535, not '" + text + "'";
        }
        options.port = static_cast<int>(p);
    }
    return {};
}

// The page's files by route, read once from where the command is installed.
bool readPage(const char* command, std::map<std::string, std::string>& page) {
    // The path is relative to the program, not to the working directory: a command in /usr/bin
    // reads from /usr/bin/../share/xolr4/serve, and an installation under another prefix finds its
    // own files.
    const std::string pageDir = executableDir() + "/../share/xolr4/serve";
    for (const PageFile& f : kPageFiles) {
        // Indexing the map creates the entry for the route, which readWhole then fills. The
        // handlers rely on each route of kPageFiles being present once this has returned true.
        if (!readWhole(pageDir + "/" + f.file, page[f.route])) {
            complain(command,
                     "the page's file %s/%s is missing (is xolr4 fully "
                     "installed?)",
                     pageDir.c_str(), f.file);
            return false;
        }
    }
    return true;
}

// Who may send what: off loopback only with a token; host: this machine's
// name.
bool accessRules(const char* command, const std::string& listen, serve::AccessRules& rules,
                 std::string& host) {
    rules.listenAddress = listen;
    rules.loopback = serve::isLoopbackAddress(listen);
    if (!rules.loopback) {
        rules.token = serve::newToken();
        // An empty token means none could be made. Starting stops here rather than listening
        // beyond loopback without one.
        if (rules.token.empty()) {
            complain(command, "no random bytes for a token; not serving");
            return false;
        }
    }
    // The zeroed buffer and the length one short of it keep the name terminated even if
    // gethostname cuts it. If the call fails, host is empty and hostNames is left as it was.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        rules.hostNames = {name, std::string(name) + ".local"};
    }
    host = name;
    return true;
}

// The measurements given, read and matched with the set-up's drivers.
bool loadMeasurements(const char* command, const ServeOptions& options, serve::ServeApi& api) {
    std::vector<serve::MeasuredFile> files;
    std::string error;
    // The first file that cannot be read ends the start, before the API has been given any of
    // them. The whole list is then handed over in one call, in the order of the command line.
    for (const auto& [driver, path] : options.measurements) {
        serve::MeasuredFile f{driver, {}};
        if (!align::readImpulseResponse(path, options.t0, f.response, error)) {
            complain(command, "%s", error.c_str());
            return false;
        }
        files.push_back(std::move(f));
    }
    if (!api.loadMeasurements(options.sink, files, options.crossoverOn, error)) {
        complain(command, "%s", error.c_str());
        return false;
    }
    return true;
}

// Every request checked against the rules first; the page's files, the
// state, and the changes (POST only).
void addRoutes(httplib::Server& server, const serve::AccessRules& rules,
               std::map<std::string, std::string>& page, serve::ServeApi& api) {
    server.set_payload_max_length(kMaxBodyBytes);
    // Runs before a route is looked up, so it covers the page's files and unknown paths as well as
    // the API. A status of 0 lets the request go on to its route; any other is sent as the answer,
    // with the reason as the error.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        const serve::Verdict v = serve::checkRequest(rules, factsOf(req));
        if (v.status == 0) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        answer(res, {v.status, {{"ok", false}, {"error", v.reason}}});
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; frame-ancestors 'none'; base-uri 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
    });
    for (const PageFile& f : kPageFiles) {
        const std::string route = f.route;
        const std::string type = f.type;
        // Route and type are copied into the handler because they end with this turn of the loop,
        // while the handler runs much later.
        server.Get(route, [&, route, type](const httplib::Request& req, httplib::Response& res) {
            // The token in the address becomes a cookie only this site sends.
            if (!rules.loopback && !req.get_param_value("token").empty()) {
                // The cookie is written from the rules' own token, not from the text in the
                // request. Later requests for the script, the styles and the API can then carry it
                // without the address repeating it. HttpOnly keeps it from the page's scripts.
                res.set_header("Set-Cookie", std::string(serve::kTokenCookie) + "=" + rules.token +
                                                 "; HttpOnly; SameSite=Strict; Path=/");
            }
            // Requests may be handled on several threads at once. This lookup leaves the map
            // unchanged only because readPage has already made the entry; a missing one would be
            // inserted here.
            res.set_content(page[route], type.c_str());
        });
    }
    server.Get("/api/state",
               [&](const httplib::Request&, httplib::Response& res) { answer(res, api.state()); });
    server.Post("/api/set", [&](const httplib::Request& req, httplib::Response& res) {
        nlohmann::json body;
        if (parseBody(req, body, res)) {
            answer(res, api.set(body));
        }
    });
    // The pattern has to match the whole path, so the captured word handed to api.run is one of
    // these five names and nothing else.
    server.Post(R"(/api/(mute|solo|unmute|identify|save))",
                [&](const httplib::Request& req, httplib::Response& res) {
                    nlohmann::json body;
                    if (parseBody(req, body, res)) {
                        answer(res, api.run(req.matches[1].str(), body));
                    }
                });
    // Without this route a GET of a change would be answered as an unknown path; 405 tells the
    // caller that only the method is wrong.
    server.Get(R"(/api/(set|mute|solo|unmute|identify|save))",
               [](const httplib::Request&, httplib::Response& res) {
                   answer(res, {405, {{"ok", false}, {"error", "a change is a POST"}}});
               });
}

// The port bound (any free one for 0); -1 when none could be.
int bindPort(const char* command, httplib::Server& server, const ServeOptions& options) {
    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.listen);
    } else if (!server.bind_to_port(options.listen, port)) {
        port = -1;
    }
    // One test covers both ways of binding: the branch above sets -1 when the given port is
    // refused, and bind_to_any_port returns a negative number when it finds none.
    if (port <= 0) {
        complain(command, "cannot listen on %s (in use, or not an address here)",
                 options.listen.c_str());
        return -1;
    }
    return port;
}

// The addresses to open, with the token off loopback.
void announce(const char* command, const serve::AccessRules& rules, const std::string& listen,
              const std::string& host, int port) {
    // An IPv6 address has to stand in brackets in front of a port: "::1" is shown as "[::1]".
    const std::string shown = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
    if (rules.loopback) {
        std::printf("xolr4 %s: open http://%s:%d/ (this machine only)\n", command, shown.c_str(),
                    port);
    } else {
        // Every address a phone on the network may know this machine by.
        std::vector<std::string> names = {listen == "0.0.0.0" || listen == "::" ? host : shown};
        if (listen == "0.0.0.0" || listen == "::") {
            for (const std::string& a : networkAddresses()) {
                names.push_back(a);
            }
        }
        for (const std::string& name : names) {
            std::printf("xolr4 %s: open http://%s:%d/?token=%s\n", command, name.c_str(), port,
                        rules.token.c_str());
        }
        std::printf("xolr4 %s: anyone with that address can change your speaker: give it to no "
                    "one\n",
                    command);
    }
    // The process now waits in the server for as long as it runs. When the output goes to a pipe
    // or a file, the address would otherwise sit in the buffer until the end.
    std::fflush(stdout);
}

// Served until SIGINT or SIGTERM, which only the waiting thread takes.
void serveUntilStopped(httplib::Server& server) {
    // Relies on runServe having blocked both signals beforehand: sigwait takes a pending signal
    // only while it is blocked, and one left unblocked would end the process at once.
    std::thread stopper([&server] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        int signal = 0;
        sigwait(&set, &signal);
        server.stop();
    });
    server.listen_after_bind();
    // The listener ended without a signal (it failed): wake the waiting thread.
    kill(getpid(), SIGTERM);
    stopper.join();
}

} // namespace

// Returns 2 when the command line does not parse, 0 for help or an ordinary stop, and 1 when
// something needed to serve is missing. The page, the token and the measurements are settled
// before the port is bound, so a failure there never leaves a listener behind.
int runServe(int argc, char** argv, std::string& usage) {
    CommandLine commandLine;
    if (!parseCommandLine(argc, argv,
                          {{"--listen", true},
                           {"--port", true},
                           {"--sink", true},
                           {"--crossover-off", false},
                           {"--t0", true}},
                          commandLine, usage)) {
        return 2;
    }
    if (commandLine.help) {
        std::fputs(kServeHelp, stdout);
        return 0;
    }
    ServeOptions options;
    if (std::string mistake = readOptions(commandLine, options); !mistake.empty()) {
        return usageError(usage, mistake);
    }
    // Declared ahead of the server, as is the API below, so that they are destroyed after it; its
    // handlers refer to them.
    std::map<std::string, std::string> page;
    serve::AccessRules rules;
    std::string host;
    if (!readPage(argv[0], page) || !accessRules(argv[0], options.listen, rules, host)) {
        return 1;
    }
    // Before any thread starts, so that only the waiting thread takes them.
    UserGraph::blockInterrupts();
    serve::ServeApi api(executablePath());
    if (!options.measurements.empty() && !loadMeasurements(argv[0], options, api)) {
        return 1;
    }
    httplib::Server server;
    addRoutes(server, rules, page, api);
    // The handlers registered above read this through their reference. It has to be set before
    // serveUntilStopped begins to accept requests.
    rules.port = bindPort(argv[0], server, options);
    if (rules.port < 0) {
        return 1;
    }
    announce(argv[0], rules, options.listen, host, rules.port);
    serveUntilStopped(server);
    return 0;
}

} // namespace xolr4::tool
