#include "ConfigReader.h"

#include "FileSystem.h"

#include <spa/utils/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xolr4::tool::config {

namespace {

// SPA's tokenizer hands out pointers into the text and lengths as int.
// Longer texts are refused before they reach it.
constexpr std::size_t kMaxTextBytes = 64u * 1024u * 1024u;

class Reader {
public:
    explicit Reader(Document& doc) : doc_(doc), begin_(doc.text.data()) {}

    void run() {
        Value& root = doc_.root;
        root.kind = Kind::Object;
        root.line = 1;
        root.offset = 0;
        root.length = doc_.text.size();
        if (doc_.text.size() > kMaxTextBytes) {
            fail(0, "the file is larger than 64 MiB: not a configuration file");
            return;
        }
        // PipeWire keeps each value as a C string: a NUL byte ends the value
        // that holds it there, while the tokenizer reads on past it.
        if (const std::size_t nul = doc_.text.find('\0'); nul != std::string::npos) {
            fail(nul, "a NUL byte: PipeWire reads the value that holds it only up to here; "
                      "delete it");
            return;
        }
        spa_json top;
        spa_json_init(&top, begin_, doc_.text.size());
        // As PipeWire reads a file: one object in braces, or its members bare.
        spa_json peek = top;
        const char* token = nullptr;
        const int len = spa_json_next(&peek, &token);
        if (len == 1 && *token == '{') {
            doc_.bracedRoot = true;
            spa_json inner;
            spa_json_enter(&peek, &inner);
            readMembers(inner, root, token, 1);
            if (!doc_.error) {
                checkTrailing(peek);
            }
            return;
        }
        readMembers(top, root, nullptr, 0);
    }

private:
    std::size_t offsetOf(const char* p) const { return static_cast<std::size_t>(p - begin_); }
    const char* end() const { return begin_ + doc_.text.size(); }

    void fail(std::size_t offset, std::string message) {
        if (!doc_.error) {
            doc_.error = SyntaxError{doc_.lineOf(offset), offset, std::move(message)};
        }
    }

    // A file that ends in a comment without a newline: SPA's tokenizer hands
    // the comment out as a last token, from wherever the token before it
    // ended (a blank, a separator or a container's closer). No other token
    // starts so. PipeWire reads it as a key without a value and drops it; so
    // does the reader.
    static bool trailingComment(const char* token, int len) {
        return len > 0 && std::strchr(" \t\r\n:=,#]}", *token) != nullptr;
    }

    // After the closing brace of a braced file: PipeWire reads no further,
    // so anything there would be silently lost.
    void checkTrailing(spa_json& outer) {
        const char* token = nullptr;
        const int len = spa_json_next(&outer, &token);
        if (len > 0 && !trailingComment(token, len)) {
            fail(offsetOf(token), "text after the closing '}' of the file: PipeWire ignores it; "
                                  "move it inside the braces or delete it");
        } else if (len < 0) {
            fail(offsetOf(std::min(outer.cur, end())), "unreadable text after the file's '}'");
        }
    }

    // Where spa_json_next stopped with an error other than at a closer:
    // inside a string (a control character, a bad escape, the end of the
    // text) or at text it cannot read.
    void failToken(const spa_json& it, const char* token) {
        const char* at = std::min(it.cur, end());
        if (at == end() && token && *token == '"') {
            fail(offsetOf(token), "this string is never closed: add '\"' where it ends");
            return;
        }
        if (at < end() && token && *token == '"') {
            const unsigned char c = static_cast<unsigned char>(*at);
            if (at > begin_ && at[-1] == '\\') {
                fail(offsetOf(at), "'\\" + std::string(1, static_cast<char>(c)) +
                                       "' is not an escape in a string: write '\\\\' for a "
                                       "backslash");
            } else if (c == '\n' || c == '\r') {
                fail(offsetOf(token), "a string runs past the end of its line: close it with '\"'");
            } else {
                fail(offsetOf(at), "a string holds a control character or invalid UTF-8: "
                                   "write it as \\uXXXX or remove it");
            }
            return;
        }
        fail(offsetOf(at), "unreadable text here");
    }

    // Whether spa_json_next stopped at a closer or at the end of the text,
    // outside a string. 0.3.65's returns 0 there and leaves the judging to
    // this reader; 1.4's returns an error for a closer of the wrong kind, a
    // closer with nothing open, a key with no value before its closer and the
    // end with a bracket open. Read as 0, each is named alike on both.
    bool stoppedAtCloser(const spa_json& it, int len, const char* token) const {
        if (len >= 0) {
            return len == 0;
        }
        const bool inString = token && *token == '"';
        return !inString && (it.cur >= end() || *it.cur == '}' || *it.cur == ']');
    }

    // 1.4's tokenizer refuses a container where a key belongs, as an error
    // at its bracket; 0.3.65's hands it out, and readMembers names it.
    bool containerRefused(const spa_json& it, int len, const char* token) const {
        const bool inString = token && *token == '"';
        return len < 0 && !inString && it.cur < end() && (*it.cur == '{' || *it.cur == '[');
    }

    // The closer that ended a container, or the end of the text, where
    // spa_json_next stopped (stoppedAtCloser) and left `cur`.
    bool closedProperly(const spa_json& it, const char* opener, char want) {
        const char* at = it.cur;
        if (at >= end()) {
            if (opener) {
                fail(offsetOf(opener), std::string("this '") + *opener +
                                           "' is never closed: add '" + want +
                                           "' where it should end");
            }
            return opener == nullptr;
        }
        if (!opener) {
            fail(offsetOf(at), std::string("'") + *at + "' closes nothing: delete it");
            return false;
        }
        if (*at != want) {
            fail(offsetOf(at), std::string("'") + *at + "' closes the '" + *opener + "' of line " +
                                   std::to_string(doc_.lineOf(offsetOf(opener))) + ": write '" +
                                   want + "'");
            return false;
        }
        return true;
    }

    // A string token must end with its own closing quote; SPA hands out
    // the rest of the file as one when the quote is missing.
    bool stringClosed(const char* token, int len) {
        int i = 1;
        while (i < len) {
            if (token[i] == '\\') {
                i += 2;
                continue;
            }
            if (token[i] == '"') {
                return i == len - 1;
            }
            ++i;
        }
        fail(offsetOf(token), "this string is never closed: add '\"' where it ends");
        return false;
    }

    bool scalar(const char* token, int len, Value& out) {
        out.offset = offsetOf(token);
        out.length = static_cast<std::size_t>(len);
        out.line = doc_.lineOf(out.offset);
        if (*token == '"') {
            if (!stringClosed(token, len)) {
                return false;
            }
            out.kind = Kind::String;
            // spa_json_parse_string writes at most len bytes and a NUL.
            std::string decoded(static_cast<std::size_t>(len) + 1, '\0');
            spa_json_parse_string(token, len, &decoded[0]);
            decoded.resize(std::strlen(decoded.c_str()));
            out.text = std::move(decoded);
            return true;
        }
        // A copy ending in NUL: SPA's number parser runs strspn and strtof,
        // which read up to a NUL, past the token in the source.
        out.text.assign(token, static_cast<std::size_t>(len));
        float f = 0.0f;
        if (spa_json_parse_float(out.text.c_str(), len, &f) > 0) {
            out.kind = Kind::Number;
            out.number = static_cast<double>(f);
        } else {
            out.kind = Kind::Word;
        }
        return true;
    }

    // A value whose first token is token/len, read from `it`.
    bool value(spa_json& it, const char* token, int len, Value& out, int depth) {
        if (!spa_json_is_container(token, len)) {
            return scalar(token, len, out);
        }
        out.offset = offsetOf(token);
        out.line = doc_.lineOf(out.offset);
        if (depth >= kMaxNesting) {
            fail(out.offset, "containers nested more than " + std::to_string(kMaxNesting) +
                                 " deep: not a configuration PipeWire can use");
            return false;
        }
        spa_json sub;
        spa_json_enter(&it, &sub);
        const bool ok = *token == '{' ? readMembers(sub, out, token, depth + 1)
                                      : readItems(sub, out, token, depth + 1);
        // A container left open by an error spans the rest of the text.
        out.length = ok ? offsetOf(sub.cur) + 1 - out.offset : doc_.text.size() - out.offset;
        return ok;
    }

    bool readItems(spa_json& it, Value& array, const char* opener, int depth) {
        array.kind = Kind::Array;
        for (;;) {
            const char* token = nullptr;
            int len = spa_json_next(&it, &token);
            if (trailingComment(token, len)) {
                len = 0;
            }
            if (stoppedAtCloser(it, len, token)) {
                return closedProperly(it, opener, ']');
            }
            if (len < 0) {
                failToken(it, token);
                return false;
            }
            Value item;
            if (!value(it, token, len, item, depth)) {
                array.children.push_back(std::move(item));
                return false;
            }
            array.children.push_back(std::move(item));
        }
    }

    bool readMembers(spa_json& it, Value& object, const char* opener, int depth) {
        object.kind = Kind::Object;
        for (;;) {
            const char* token = nullptr;
            int len = spa_json_next(&it, &token);
            if (trailingComment(token, len)) {
                len = 0;
            }
            if (stoppedAtCloser(it, len, token)) {
                return closedProperly(it, opener, '}');
            }
            if (containerRefused(it, len, token)) {
                token = it.cur;
                len = 1;
            }
            if (len < 0) {
                failToken(it, token);
                return false;
            }
            Value key;
            if (spa_json_is_container(token, len)) {
                fail(offsetOf(token),
                     std::string("a '") + *token + "' where a key belongs: write key = { ... }");
                return false;
            }
            if (!scalar(token, len, key)) {
                return false;
            }
            Value member;
            member.key = key.text;
            member.keyLine = key.line;
            member.keyOffset = key.offset;
            member.keyLength = key.length;
            const char* valueToken = nullptr;
            len = spa_json_next(&it, &valueToken);
            if (trailingComment(valueToken, len)) {
                len = 0;
            }
            if (stoppedAtCloser(it, len, valueToken)) {
                fail(key.offset, "'" + key.text + "' has no value: write " + key.text +
                                     " = VALUE, or delete it");
                return false;
            }
            if (len < 0) {
                failToken(it, valueToken);
                return false;
            }
            if (!value(it, valueToken, len, member, depth)) {
                object.children.push_back(std::move(member));
                return false;
            }
            object.children.push_back(std::move(member));
        }
    }

    Document& doc_;
    const char* begin_;
};

} // namespace

const Value* Value::find(std::string_view memberKey) const {
    if (kind != Kind::Object) {
        return nullptr;
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (it->key == memberKey) {
            return &*it;
        }
    }
    return nullptr;
}

Value* Value::find(std::string_view memberKey) {
    return const_cast<Value*>(static_cast<const Value&>(*this).find(memberKey));
}

std::vector<const Value*> Value::findAll(std::string_view memberKey) const {
    std::vector<const Value*> found;
    if (kind == Kind::Object) {
        for (const Value& v : children) {
            if (v.key == memberKey) {
                found.push_back(&v);
            }
        }
    }
    return found;
}

std::optional<long> propertyInteger(const Value& v) {
    // pw_properties_get_int32: strtol in base 0 over the whole text, which
    // must fit 32 bits; anything else leaves the default in force.
    if (!v.isScalar() || v.text.empty()) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(v.text.c_str(), &end, 0);
    if (errno != 0 || end != v.text.c_str() + v.text.size() || n < INT32_MIN || n > INT32_MAX) {
        return std::nullopt;
    }
    return n;
}

std::vector<std::string> listItems(const Value& v) {
    std::vector<std::string> items;
    if (v.isArray()) {
        for (const Value& item : v.children) {
            items.push_back(item.text);
        }
        return items;
    }
    if (!v.isScalar()) {
        return items;
    }
    // The text of a string or word, read as PipeWire reads a list property:
    // an array, or else the words themselves.
    spa_json it[2];
    spa_json_init(&it[0], v.text.data(), v.text.size());
    if (spa_json_enter_array(&it[0], &it[1]) <= 0) {
        spa_json_init(&it[1], v.text.data(), v.text.size());
    }
    const char* token = nullptr;
    int len = 0;
    while ((len = spa_json_next(&it[1], &token)) > 0) {
        std::string decoded(static_cast<std::size_t>(len) + 1, '\0');
        spa_json_parse_string(token, len, &decoded[0]);
        decoded.resize(std::strlen(decoded.c_str()));
        items.push_back(std::move(decoded));
    }
    return items;
}

int Document::lineOf(std::size_t offset) const {
    const auto after = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
    return static_cast<int>(after - lineStarts.begin());
}

Document parseConfig(std::string_view text) {
    Document doc;
    doc.text.assign(text.data(), text.size());
    doc.lineStarts.push_back(0);
    for (std::size_t i = 0; i < doc.text.size(); ++i) {
        if (doc.text[i] == '\n') {
            doc.lineStarts.push_back(i + 1);
        }
    }
    Reader(doc).run();
    return doc;
}

bool readConfigFile(const std::string& path, Document& out, std::string& error) {
    std::string text;
    if (!readWholeFile(path, text, error)) {
        return false;
    }
    out = parseConfig(text);
    return true;
}

std::string replaceSpan(std::string_view text, std::size_t offset, std::size_t length,
                        std::string_view replacement) {
    offset = std::min(offset, text.size());
    length = std::min(length, text.size() - offset);
    std::string result(text.substr(0, offset));
    result.append(replacement);
    result.append(text.substr(offset + length));
    return result;
}

std::string formatNumber(double value) {
    if (value == 0.0) {
        return "0.0"; // also for -0.0
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    std::string s = buffer;
    if (s.find_first_of(".eEn") == std::string::npos) {
        s += ".0";
    }
    return s;
}

std::string quoteString(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string unwritableText(std::string_view text) {
    std::size_t continuation = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (continuation > 0) {
            if (c < 0x80 || c > 0xbf) {
                return "it is not UTF-8";
            }
            --continuation;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            return "it holds a control character (a newline, a tab ...)";
        }
        // The lead bytes SPA's tokenizer takes (json.h): two to four bytes.
        if (c >= 0xc0 && c <= 0xdf) {
            continuation = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            continuation = 2;
        } else if (c >= 0xf0 && c <= 0xf7) {
            continuation = 3;
        } else if (c >= 0x80) {
            return "it is not UTF-8";
        }
    }
    return continuation > 0 ? "it is not UTF-8" : "";
}

std::string commentText(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            const std::string quoted = quoteString(std::string_view(&ch, 1));
            out += quoted.substr(1, quoted.size() - 2);
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace xolr4::tool::config
