// The configuration reader: the tree a PipeWire file gives, the places of its
// values in the source, and the syntax errors it names by line.

#include "ConfigReader.h"
#include "FileSystem.h"
#include "SetupFile.h"

#include <gtest/gtest.h>
#include <pipewire/version.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cfg = xolr4::tool::config;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The 1-based line of the first occurrence of needle, counted here apart
// from the reader.
int lineOfText(const std::string& text, const std::string& needle) {
    const std::size_t at = text.find(needle);
    int line = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        line += text[i] == '\n' ? 1 : 0;
    }
    return line;
}

const cfg::Value& firstModuleArgs(const cfg::Document& doc) {
    const cfg::Value* modules = doc.root.find("context.modules");
    EXPECT_TRUE(modules && modules->isArray() && !modules->children.empty());
    const cfg::Value* args = modules->children.at(0).find("args");
    EXPECT_TRUE(args && args->isObject());
    return *args;
}

} // namespace

TEST(ConfigReader, ReadsAShippedFileWithTheLinesAndPlacesOfItsValues) {
    const std::string path = XOLR4_SOURCE_DIR "/deploy/pipewire/xolr4-stereo-2way.conf";
    const std::string text = readFile(path);
    ASSERT_FALSE(text.empty());
    const cfg::Document doc = cfg::parseConfig(text);
    ASSERT_TRUE(doc.ok()) << doc.error->line << ": " << doc.error->message;

    const cfg::Value* name = doc.root.find("context.modules")->children.at(0).find("name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->kind, cfg::Kind::Word);
    EXPECT_EQ(name->text, "libpipewire-module-filter-chain");

    const cfg::Value& args = firstModuleArgs(doc);
    const cfg::Value* node = &args.find("filter.graph")->find("nodes")->children.at(0);
    const cfg::Value* plugin = node->find("plugin");
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->kind, cfg::Kind::String);
    EXPECT_EQ(plugin->text, "https://xolr4.dev/plugins/xolr4");
    EXPECT_EQ(text.substr(plugin->offset, plugin->length), "\"https://xolr4.dev/plugins/xolr4\"");

    const cfg::Value* cutoff = node->find("control")->find("cutoff");
    ASSERT_NE(cutoff, nullptr);
    EXPECT_TRUE(cutoff->isNumber());
    EXPECT_EQ(cutoff->number, 2000.0);
    EXPECT_EQ(cutoff->line, lineOfText(text, "\"cutoff\"     = 2000.0"));
    EXPECT_EQ(cutoff->keyLine, cutoff->line);
    EXPECT_EQ(text.substr(cutoff->offset, cutoff->length), "2000.0");
    EXPECT_EQ(text.substr(cutoff->keyOffset, cutoff->keyLength), "\"cutoff\"");

    const cfg::Value* position = args.find("playback.props")->find("audio.position");
    ASSERT_TRUE(position && position->isArray());
    ASSERT_EQ(position->children.size(), 4u);
    EXPECT_EQ(position->children[3].text, "RR");
    EXPECT_EQ(text.substr(position->offset, position->length), "[ FL FR RL RR ]");
    // A commented-out line is no member.
    EXPECT_EQ(args.find("playback.props")->find("target.object"), nullptr);
}

TEST(ConfigReader, AValueRewrittenInPlaceKeepsEveryCommentAndReadsBack) {
    const std::string text = "# head\nx = {\n  a = 1.0   # the first\n  b = [ 2 3 ]\n}\n";
    const cfg::Document doc = cfg::parseConfig(text);
    ASSERT_TRUE(doc.ok());
    const cfg::Value* a = doc.root.find("x")->find("a");
    const std::string changed = cfg::replaceSpan(text, a->offset, a->length, "250.5");
    EXPECT_EQ(changed, "# head\nx = {\n  a = 250.5   # the first\n  b = [ 2 3 ]\n}\n");
    const cfg::Document again = cfg::parseConfig(changed);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.root.find("x")->find("a")->number, 250.5);
    const cfg::Value* b = again.root.find("x")->find("b");
    EXPECT_EQ(changed.substr(b->offset, b->length), "[ 2 3 ]");
    EXPECT_EQ(b->line, 4);
}

TEST(ConfigReader, TellsStringsNumbersAndWordsApartAsPipeWireDoes) {
    const cfg::Document doc = cfg::parseConfig(
        "a = \"2000\" b = 2k c = 1e3 d = -2.5 e = true f = \"x\\\"y\\\\z\\u00e9\" g = Audio/Sink");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.root.find("a")->kind, cfg::Kind::String); // quoted: no float to PipeWire
    EXPECT_EQ(doc.root.find("b")->kind, cfg::Kind::Word);
    EXPECT_EQ(doc.root.find("c")->kind, cfg::Kind::Number);
    EXPECT_EQ(doc.root.find("c")->number, 1000.0);
    EXPECT_EQ(doc.root.find("d")->number, -2.5);
    EXPECT_EQ(doc.root.find("e")->kind, cfg::Kind::Word);
    EXPECT_EQ(doc.root.find("f")->text, "x\"y\\z\xc3\xa9");
    EXPECT_EQ(doc.root.find("g")->text, "Audio/Sink");
}

TEST(ConfigReader, ABracedFileAndABareOneGiveTheSameMembersAndTheLastOfAKeyCounts) {
    for (const char* text :
         {"{ a = 1 b = { c = [ x y ] } a = 2 }", "a = 1, b: { c = [x,y] }\na=2"}) {
        const cfg::Document doc = cfg::parseConfig(text);
        ASSERT_TRUE(doc.ok()) << text;
        EXPECT_EQ(doc.root.find("a")->number, 2.0) << text;
        EXPECT_EQ(doc.root.findAll("a").size(), 2u) << text;
        EXPECT_EQ(doc.root.find("b")->find("c")->children.at(1).text, "y") << text;
    }
}

TEST(ConfigReader, NamesTheLineOfEachSyntaxError) {
    struct Case {
        const char* text;
        int line;
        const char* words;
    };
    const Case cases[] = {
        {"a = {\n b = 1\n", 1, "never closed"},
        {"a = [ 1 2\n", 1, "never closed"},
        {"a = {\n  b = 1\n]\n", 3, "closes the '{' of line 1"},
        {"a = [\n  1 }\n", 2, "closes the '[' of line 1"},
        {"a = 1\n}\n", 2, "closes nothing"},
        {"a = { b = 1\n  c }\n", 2, "'c' has no value"},
        {"a = \"abc\n", 1, "past the end of its line"},
        {"a = 1\nb = \"abc", 2, "never closed"},
        {"a = \"x\\q\"\n", 1, "not an escape"},
        {"a = \"x\x01\"\n", 1, "control character"},
        {"a = { { b = 1 } }\n", 1, "where a key belongs"},
        {"{ a = 1 }\nb = 2\n", 2, "after the closing '}'"},
    };
    for (const Case& c : cases) {
        const cfg::Document doc = cfg::parseConfig(c.text);
        ASSERT_FALSE(doc.ok()) << c.text;
        EXPECT_EQ(doc.error->line, c.line) << c.text;
        EXPECT_NE(doc.error->message.find(c.words), std::string::npos)
            << c.text << " -> " << doc.error->message;
    }
}

TEST(ConfigReader, EndsOnDeepNestingAndReadsNoByteBeyondItsInput) {
    const std::string deep(100000, '[');
    const cfg::Document doc = cfg::parseConfig("a = " + deep);
    ASSERT_FALSE(doc.ok());
    EXPECT_NE(doc.error->message.find("nested"), std::string::npos);

    // Buffers with nothing after their last byte: under AddressSanitizer a
    // read past them fails the test (a number or a word at the very end is
    // where a NUL-seeking parser would overrun).
    for (const std::string text : {"a = 123", "a = word", "a = \"str", "a = [ 1.5e", "a"}) {
        std::unique_ptr<char[]> exact(new char[text.size()]);
        std::copy(text.begin(), text.end(), exact.get());
        const cfg::Document d = cfg::parseConfig(std::string_view(exact.get(), text.size()));
        EXPECT_EQ(d.text, text);
    }
}

TEST(ConfigReader, WritesNumbersAndStringsPipeWireReadsBack) {
    EXPECT_EQ(cfg::formatNumber(2000.0), "2000.0");
    EXPECT_EQ(cfg::formatNumber(-2.0), "-2.0");
    EXPECT_EQ(cfg::formatNumber(30.0 / 343.0), "0.0874636");
    EXPECT_EQ(cfg::formatNumber(0.1), "0.1");
    const std::string quoted = cfg::quoteString("a \"b\" \\ c\n");
    const cfg::Document doc = cfg::parseConfig("k = " + quoted);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.root.find("k")->text, "a \"b\" \\ c\n");
}

TEST(ConfigReader, AMissingFileIsNamedWithItsReason) {
    cfg::Document doc;
    std::string error;
    EXPECT_FALSE(cfg::readConfigFile("/nonexistent/x.conf", doc, error));
    EXPECT_NE(error.find("/nonexistent/x.conf: cannot open"), std::string::npos) << error;
}

// Where SPA's tokenizer and PipeWire's use of it part (properties.c keeps C
// strings; json.h hands out a comment at the end of a file as a token).
TEST(ConfigReader, ReadsTheEndsOfAFileAsPipeWireDoes) {
    // A last comment without a newline, after a word, a container or a
    // separator, in a bare and a braced file: no member more, no error.
    for (const char* text : {"a = 1 # end", "a = [ x ] # end", "a = { } # end", "a = 1,# end",
                             "{ a = 1 } # end", "a = 1\n#"}) {
        const cfg::Document doc = cfg::parseConfig(text);
        EXPECT_TRUE(doc.ok()) << text << ": " << (doc.error ? doc.error->message : "");
        EXPECT_EQ(doc.root.children.size(), 1u) << text;
    }
    // A key whose value is only that comment has none.
    EXPECT_FALSE(cfg::parseConfig("a = 1 b # end").ok());
    // A NUL byte ends a value where PipeWire keeps it as a C string; the
    // tokenizer alone would read on.
    const std::string nul = std::string("a = {\n b = 1\0 c = 2 }\n", 21);
    const cfg::Document doc = cfg::parseConfig(nul);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error->line, 2);
    EXPECT_NE(doc.error->message.find("NUL byte"), std::string::npos);
}

TEST(ConfigReader, ReadsIntegerAndListPropertiesAsPipeWireDoes) {
    // strtol in base 0 over the whole text, in 32 bits (spa_atoi32).
    const struct {
        const char* value;
        long want; // -1: PipeWire keeps its default
    } ints[] = {{"2", 2},
                {"\"2\"", 2},
                {"+2", 2},
                {"0x2", 2},
                {"010", 8},
                {"\" 2\"", 2},
                {"2.0", -1},
                {"1e3", -1},
                {"2k", -1},
                {"[ 2 ]", -1},
                {"\"\"", -1},
                {"-3", -3},
                {"2147483647", 2147483647},
                {"2147483648", -1}};
    for (const auto& c : ints) {
        const cfg::Document doc = cfg::parseConfig(std::string("k = ") + c.value);
        ASSERT_TRUE(doc.ok()) << c.value;
        const std::optional<long> got = cfg::propertyInteger(*doc.root.find("k"));
        EXPECT_EQ(got.value_or(-1), c.want) << c.value;
    }
    // audio.position: an array, or a string or word holding a list. PipeWire
    // 1.4 reads a bare list as an object's keys and values, so an odd one's
    // last word, a key without a value, is an error that ends it: 1.4.2's
    // spa_audio_parse_position gives 2 channels for "FL FR RL" and 3 for
    // "FL,FR,RL," (spa/param/audio/raw-json.h, spa/utils/json-core.h);
    // 0.3.65's tokenizer reads 3 from both. The reader reads as the headers it
    // is built with.
#if PW_CHECK_VERSION(1, 4, 0)
    const std::vector<std::string> oddBareList = {"FL", "FR"};
#else
    const std::vector<std::string> oddBareList = {"FL", "FR", "RL"};
#endif
    const struct {
        const char* value;
        std::vector<std::string> want;
    } lists[] = {{"[ FL FR ]", {"FL", "FR"}},
                 {"\"FL,FR\"", {"FL", "FR"}},
                 {"\"[ FL, FR ]\"", {"FL", "FR"}},
                 {"MONO", {"MONO"}},
                 {"\"FL FR RL\"", oddBareList},
                 {"\"FL,FR,RL,\"", {"FL", "FR", "RL"}},
                 {"[ ]", {}}};
    for (const auto& c : lists) {
        const cfg::Document doc = cfg::parseConfig(std::string("k = ") + c.value);
        ASSERT_TRUE(doc.ok()) << c.value;
        EXPECT_EQ(cfg::listItems(*doc.root.find("k")), c.want) << c.value;
    }
}

TEST(ConfigReader, ReadsOnlyARegularFileAndNoMoreThanTheLimit) {
    char dir[] = "/tmp/xolr4-reader-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    cfg::Document doc;
    std::string error;
    // A FIFO with no writer: a blocking open would never return.
    ASSERT_EQ(mkfifo((base + "/fifo.conf").c_str(), 0600), 0);
    EXPECT_FALSE(cfg::readConfigFile(base + "/fifo.conf", doc, error));
    EXPECT_NE(error.find("is a pipe (FIFO)"), std::string::npos) << error;
    EXPECT_FALSE(cfg::readConfigFile("/dev/zero", doc, error));
    EXPECT_NE(error.find("is a character device"), std::string::npos) << error;
    EXPECT_FALSE(cfg::readConfigFile(base, doc, error));
    EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
    // At the limit it is read; one byte more is refused.
    const std::size_t limit = xolr4::tool::kMaxSetupFileBytes;
    for (const std::size_t size : {limit, limit + 1}) {
        {
            std::ofstream out(base + "/big.conf", std::ios::binary);
            out << "a = 1\n" << std::string(size - 6, '#');
        }
        const bool read = cfg::readConfigFile(base + "/big.conf", doc, error);
        EXPECT_EQ(read, size == limit) << size << ": " << error;
        if (read) {
            EXPECT_EQ(doc.text.size(), limit);
        }
    }
    std::remove((base + "/fifo.conf").c_str());
    std::remove((base + "/big.conf").c_str());
    rmdir(dir);
}

TEST(SetupFile, AControlWrittenTwiceIsTheLastOneAsPipeWireSetsIt) {
    const std::string text =
        "context.modules = [ { name = libpipewire-module-filter-chain args = {\n"
        "  filter.graph = { nodes = [ { type = lv2 name = xo plugin = \"u\"\n"
        "    control = { \"cutoff\" = 1000.0 \"cutoff\" = 2500.0 } } ] }\n"
        "  capture.props = { node.name = s } } } ]\n";
    xolr4::tool::SetupFile file;
    std::string error;
    ASSERT_TRUE(xolr4::tool::parseSetupFile("x.conf", text, file, error)) << error;
    const xolr4::tool::FileControl* c = file.setup("s")->node("xo")->control("cutoff");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->text, "2500.0");
    EXPECT_EQ(c->offset, text.find("2500.0"));
}
