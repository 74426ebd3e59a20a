/*
 * Decides whether one HTTP request may go on, from strings already taken out of its headers.
 * checkRequest stops at the first test that fails, so later tests build on earlier ones: Origin is
 * compared with a Host that hostAllowed has accepted. Nothing is kept between calls; a verdict
 * depends only on the rules and facts passed in.
 */
#include "ServeAccess.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace xolr4::tool::serve {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isIpLiteral(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Splits "host:port" and "[v6]:port"; false when it is neither.
bool splitHost(const std::string& header, std::string& host, std::string& port) {
    if (!header.empty() && header[0] == '[') {
        auto close = header.find(']');
        if (close == std::string::npos) {
            return false;
        }
        // For "[::1]:8080" close is 4, so the host is "::1" without brackets and the port is
        // "8080".
        host = header.substr(1, close - 1);
        port =
            close + 1 < header.size() && header[close + 1] == ':' ? header.substr(close + 2) : "";
        return close + 1 == header.size() || header[close + 1] == ':';
    }
    auto colon = header.find(':');
    host = header.substr(0, colon);
    port = colon == std::string::npos ? "" : header.substr(colon + 1);
    return header.find(':', colon == std::string::npos ? header.size() : colon + 1) ==
           std::string::npos;
}

bool isWildcard(const std::string& address) {
    return address == "0.0.0.0" || address == "::";
}

// Whether a Host header names this server: an address it listens on, or a
// name of this machine, with its port. A name that is neither is what a
// DNS-rebinding page sends.
bool hostAllowed(const AccessRules& rules, const std::string& header) {
    std::string host;
    std::string port;
    if (!splitHost(lower(header), host, port) || port != std::to_string(rules.port)) {
        return false;
    }
    if (host == "localhost" || host == "127.0.0.1" || host == "::1") {
        return true;
    }
    // On loopback the only other host accepted is the bound address itself, such as 127.0.0.2.
    if (rules.loopback) {
        return host == lower(rules.listenAddress);
    }
    if (isIpLiteral(host)) {
        // Behind a wildcard bind any address literal passes, since the rules don't list the
        // machine's own addresses and a rebinding page arrives under a name.
        return isWildcard(rules.listenAddress) || host == lower(rules.listenAddress);
    }
    for (const std::string& name : rules.hostNames) {
        if (host == lower(name)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isLoopbackAddress(const std::string& address) {
    if (address == "localhost" || address == "::1") {
        return true;
    }
    in_addr v4{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::string newToken() {
    unsigned char bytes[16];
    // A short read counts as failure too, so a token is never built from partly filled bytes.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return "";
    }
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

bool sameSecret(const std::string& a, const std::string& b) {
    // Two empty strings don't match, so an empty rules.token lets nobody in off loopback. Only the
    // length can end the comparison early.
    if (a.size() != b.size() || a.empty()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

Verdict checkRequest(const AccessRules& rules, const RequestFacts& request) {
    if (request.host.empty() || !hostAllowed(rules, request.host)) {
        return {421, "the Host header '" + request.host +
                         "' does not name this server (a page reached by another name is "
                         "refused)"};
    }
    if (!request.origin.empty() && lower(request.origin) != "http://" + lower(request.host)) {
        return {403, "a request from another origin (" + request.origin + ") is refused"};
    }
    if (lower(request.fetchSite) == "cross-site" || lower(request.fetchSite) == "same-site") {
        return {403, "a request from another site is refused"};
    }
    // One matching token of the three is enough.
    if (!rules.loopback && !sameSecret(request.bearer, rules.token) &&
        !sameSecret(request.cookieToken, rules.token) &&
        !sameSecret(request.queryToken, rules.token)) {
        return {401, "this server listens beyond this machine: open the address with the "
                     "token that xolr4 serve printed when it started"};
    }
    if (request.method == "POST") {
        // A prefix test, so "application/json; charset=utf-8" passes as well.
        if (lower(request.contentType).rfind("application/json", 0) != 0) {
            return {415, "a change is a POST with a JSON body"};
        }
        return {};
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return {405, "only GET reads and POST changes"};
    }
    return {};
}

} // namespace xolr4::tool::serve
