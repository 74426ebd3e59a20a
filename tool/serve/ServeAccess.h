#pragma once

// Who may talk to `xolr4 serve`: the checks every request passes before any
// route sees it. The page changes a loudspeaker's levels and crossover, so a
// web page from elsewhere must not reach it through the user's browser
// (cross-site requests, DNS rebinding), and off loopback nobody without the
// token printed at start may read or change anything.

#include <string>
#include <vector>

namespace xolr4::tool::serve {

struct AccessRules {
    std::string listenAddress; // as bound: "127.0.0.1", "0.0.0.0", "192.168.1.5", "::"
    int port = 0;
    bool loopback = true; // only this machine can connect: no token needed
    std::string token;    // required off loopback
    // Names this machine answers to besides its addresses (its host name and
    // host name.local), for a Host header that is not an address.
    std::vector<std::string> hostNames;
};

// What the checks read of one request.
struct RequestFacts {
    std::string method; // GET, POST, ...
    std::string path;
    std::string host;        // the Host header, "" when absent
    std::string origin;      // the Origin header, "" when absent
    std::string fetchSite;   // Sec-Fetch-Site, "" when absent
    std::string contentType; // Content-Type
    std::string bearer;      // the token of "Authorization: Bearer T"
    std::string cookieToken; // the token cookie's value
    std::string queryToken;  // ?token=T
};

struct Verdict {
    int status = 0;     // 0 to go on; else the HTTP status to answer with
    std::string reason; // one sentence, for the answer's body
};

inline constexpr const char* kTokenCookie = "xolr4_token";

// Whether an address to listen on is this machine's loopback only.
bool isLoopbackAddress(const std::string& address);

// A new random token (hex, 128 bits); "" when the system gives no random bytes.
std::string newToken();

// The checks, in order: Host, Origin and Sec-Fetch-Site, the token, the
// method (state changes only by POST, with a JSON body so that no plain
// form of another site can send one).
Verdict checkRequest(const AccessRules& rules, const RequestFacts& request);

// Equal strings, compared in a time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b);

} // namespace xolr4::tool::serve
