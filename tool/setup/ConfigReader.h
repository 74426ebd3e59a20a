#pragma once

// PipeWire configuration files (SPA-JSON) read into a small tree.
//
// The tokens come from SPA's own tokenizer (spa/utils/json.h), the one
// PipeWire reads its files with, so that a word, a number or a string here is
// what PipeWire sees there. The tree adds what PipeWire throws away and the
// command needs: every value keeps its line and its place in the source, so
// that a message names the line and a value can be rewritten in place with
// every comment around it kept (replaceSpan).
//
// PipeWire forgives much that is surely a mistake: a file that ends inside a
// container, a "]" closing a "{", a key without a value. Those are syntax
// errors here, each with the line where it lies. Reading stops at the first.
// So is a NUL byte, where PipeWire's C strings end and the tokenizer reads
// on. A last comment without a newline, which the tokenizer hands out as a
// token, is read as the comment it is, as PipeWire in effect does.
//
// Reading never looks past the end of the text it is given (which need not
// end in a NUL byte), and ends on any bytes: nesting deeper than
// kMaxNesting is an error, not a deeper recursion.
//
// API (stable; other parts of the command build on it):
//   Document parseConfig(std::string_view text)
//   bool readConfigFile(const std::string& path, Document& out, std::string& error)
//   Value::find(key), Value::isNumber() ..., Document::lineOf(offset)
//   std::string replaceSpan(text, offset, length, replacement)
//   std::string formatNumber(double), std::string quoteString(text)
//
// Rewriting a control in place, as `save` does:
//   const Value* v = node.find("control")->find("cutoff");
//   text = replaceSpan(doc.text, v->offset, v->length, formatNumber(2200.0));
// Offsets are into doc.text; pointers into doc.root stay valid as long as
// the Document lives and is not changed (rewrite several values from the
// last in the file to the first, or parse again after each).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xolr4::tool::config {

// Deeper than any real configuration; a fuzzer's "[[[[..." ends here.
inline constexpr int kMaxNesting = 64;

enum class Kind {
    Object, // { key = value ... }, members in `children`, each with its key
    Array,  // [ value ... ], items in `children`
    String, // "..." : `text` holds it decoded, without the quotes
    Number, // a bare word PipeWire reads as a number (spa_json_parse_float)
    Word,   // any other bare word: true, false, null, lv2, Audio/Sink, FL ...
};

struct Value {
    Kind kind = Kind::Word;
    // String: decoded; Number and Word: the word as written; containers: "".
    std::string text;
    double number = 0.0; // Number only: the value PipeWire reads (a float)
    std::vector<Value> children;

    // Where the value is: its first line (1-based), and the bytes it takes
    // in the source, quotes and brackets included.
    int line = 0;
    std::size_t offset = 0;
    std::size_t length = 0;

    // A member of an object: its key (decoded) and where the key is written.
    std::string key;
    int keyLine = 0;
    std::size_t keyOffset = 0;
    std::size_t keyLength = 0;

    bool isObject() const { return kind == Kind::Object; }
    bool isArray() const { return kind == Kind::Array; }
    bool isString() const { return kind == Kind::String; }
    bool isNumber() const { return kind == Kind::Number; }
    bool isContainer() const { return isObject() || isArray(); }
    // A string or a bare word (a number included): what PipeWire reads with
    // spa_json_parse_string, where quotes are optional.
    bool isScalar() const { return !isContainer(); }
    // The bare word null: in a property list PipeWire removes the key.
    bool isNull() const { return kind == Kind::Word && text == "null"; }

    // The member of an object with this key; the last one when the key is
    // written twice, as PipeWire keeps the last. nullptr when absent or when
    // this is not an object.
    const Value* find(std::string_view memberKey) const;
    Value* find(std::string_view memberKey);
    // Every member with this key, in the order written.
    std::vector<const Value*> findAll(std::string_view memberKey) const;
};

struct SyntaxError {
    int line = 0;
    std::size_t offset = 0;
    std::string message; // what is wrong and what to write instead
};

struct Document {
    std::string text;                 // the source, as read
    Value root;                       // an Object: the file's top-level members
    std::optional<SyntaxError> error; // the first syntax error; root holds what came before
    bool bracedRoot = false;          // the file is one "{ ... }" rather than bare members

    bool ok() const { return !error.has_value(); }
    // The 1-based line of a byte offset into text.
    int lineOf(std::size_t offset) const;

    std::vector<std::size_t> lineStarts; // offset of the first byte of each line
};

// Reads text as PipeWire reads a configuration file: the members of one
// object, written with or without the braces around it.
Document parseConfig(std::string_view text);

// Reads a file and parses it. False, with a message naming the file and the
// reason, when the file cannot be read; a syntax error is in out.error and
// still returns true. Only a regular file of at most kMaxSetupFileBytes is
// read (FileSystem.h): a FIFO or a device is refused at once.
bool readConfigFile(const std::string& path, Document& out, std::string& error);

// A property's value as pw_properties_get_int32 reads it (audio.channels,
// audio.rate): the whole text in C's base 0 (2, 0x2 and 02 alike; "2" too, as
// quotes are gone by then), in 32 bits. nullopt where PipeWire keeps its
// default: 2.0, 1e3, a container.
std::optional<long> propertyInteger(const Value& v);

// The items of a list property (audio.position) as PipeWire reads them: an
// array's items, or the text of a string or word read as a list, so that
// "FL,FR" and "[ FL FR ]" are two channels as they are to PipeWire.
std::vector<std::string> listItems(const Value& v);

// text with the bytes [offset, offset + length) replaced: how a value is
// rewritten in place, comments and layout around it untouched.
std::string replaceSpan(std::string_view text, std::size_t offset, std::size_t length,
                        std::string_view replacement);

// A number as the command writes it into a file: at least one decimal
// ("2000.0", "0.087", "-2.0"), at most six significant digits after rounding
// away float noise, read back by PipeWire as the same float.
std::string formatNumber(double value);

// A string written for SPA-JSON: quoted, with quotes, backslashes and
// control characters escaped.
std::string quoteString(std::string_view text);

// Why text cannot be a name or description in a file, "" when it can: a
// control character (a newline would end a comment and a line of the file)
// or bytes that are not UTF-8 as SPA's tokenizer reads it (which stops
// reading the file at them).
std::string unwritableText(std::string_view text);

// text for a comment line: every control character escaped as in a string,
// so that nothing after it can become configuration.
std::string commentText(std::string_view text);

} // namespace xolr4::tool::config
