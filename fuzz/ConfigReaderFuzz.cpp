/*
 * Parses arbitrary bytes, tests that the resulting tree describes those bytes consistently, and
 * then runs the set-up check on it under several PipeWire releases. The document's own text and
 * error are tested first, then each value by a recursive walk, then the line of each diagnostic. A
 * broken rule aborts the process, so returning means that the input passed.
 */
#include "ConfigReaderFuzz.h"

#include "ConfigReader.h"
#include "SetupCheck.h"
#include "SetupFacts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace xolr4::fuzz {

namespace {

[[noreturn]] void broken(const char* what, std::size_t offset) {
    std::fprintf(stderr, "config reader invariant broken: %s (offset %zu)\n", what, offset);
    std::abort();
}

void walk(const tool::config::Document& doc, const tool::config::Value& v, int depth) {
    const std::size_t size = doc.text.size();
    // Subtracting after the first test avoids overflow: with size 10 and offset 8, a length of 3
    // exceeds the 2 bytes left. It also keeps the sum used for the children below within the
    // input.
    if (v.offset > size || v.length > size - v.offset) {
        broken("a value's place lies outside the input", v.offset);
    }
    if (v.line < 1 || v.line != doc.lineOf(v.offset)) {
        broken("a value's line is not the line of its place", v.offset);
    }
    // A key with empty text may still take up bytes, so either sign of a key is enough; a key of
    // zero length is then an error.
    if (!v.key.empty() || v.keyLength > 0) {
        if (v.keyOffset > size || v.keyLength > size - v.keyOffset || v.keyLength == 0) {
            broken("a key's place lies outside the input", v.keyOffset);
        }
        if (v.keyOffset + v.keyLength > v.offset && depth > 0) {
            broken("a key does not come before its value", v.keyOffset);
        }
    }
    // The root is depth 0 and its values depth 1, so the items of a container at depth kMaxNesting
    // sit at kMaxNesting + 1 and pass.
    if (depth > tool::config::kMaxNesting + 1) {
        broken("nesting deeper than the reader's limit", v.offset);
    }
    for (const tool::config::Value& child : v.children) {
        // The root is exempt; below it a child must start within its container's bytes.
        if (depth > 0 && (child.offset < v.offset || child.offset >= v.offset + v.length)) {
            broken("a child lies outside its container", child.offset);
        }
        walk(doc, child, depth + 1);
    }
}

} // namespace

void readAndCheckConfig(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's bytes, with nothing after them: a read
    // past the end is a read past a heap block, which AddressSanitizer sees.
    std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
    // Empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0) {
        std::memcpy(exact.get(), data, size);
    }
    const tool::config::Document doc =
        tool::config::parseConfig(std::string_view(exact.get(), size));
    if (doc.text.size() != size || std::memcmp(doc.text.data(), exact.get(), size) != 0) {
        broken("the document does not hold the input as read", 0);
    }
    // An offset equal to the size is allowed: an error can lie at the end of the input.
    if (doc.error &&
        (doc.error->offset > size || doc.error->line != doc.lineOf(doc.error->offset))) {
        broken("a syntax error's place or line is wrong", doc.error ? doc.error->offset : 0);
    }
    // Walked after a syntax error too, so a partial tree must keep the same rules.
    walk(doc, doc.root, 0);
    // The check reads whatever tree came out, without looking up plugins,
    // as each modelled PipeWire release reads it.
    static const tool::pipewire::Facts kReleases[] = {
        tool::pipewire::factsFor({0, 3, 65}),
        tool::pipewire::factsFor({1, 4, 2}),
        tool::pipewire::factsFor({1, 6, 0}),
    };
    const int lines = static_cast<int>(doc.lineStarts.size());
    for (const tool::pipewire::Facts& facts : kReleases) {
        for (const tool::Diagnostic& d : tool::checkSetup(doc, nullptr, facts)) {
            if (d.line < 1 || d.line > lines) {
                broken("a diagnostic names a line the input does not have",
                       static_cast<std::size_t>(d.line));
            }
        }
    }
    (void)tool::findFilterChains(doc);
}

} // namespace xolr4::fuzz

#if defined(XOLR4_CONFIG_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    xolr4::fuzz::readAndCheckConfig(data, size);
    return 0;
}
#endif
