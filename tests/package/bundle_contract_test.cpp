// The Turtle description, read by a real LV2 host library, must declare
// exactly the port contract that the library's own table states.

#include "plugin/ControlPorts.h"
#include "plugin/PluginDescriptor.h"

#include <lilv/lilv.h>

#include <gtest/gtest.h>

#include <string>

namespace xolr4 {
namespace {

// Loads the built bundle into a new lilv world for each test, finds the plugin by the URI in
// kDescriptor, and compares its ports with the fixed audio layout and with kControlPorts. SetUp()
// does not fail when the plugin is not found, so each test first asserts that it is not null.
// Audio ports take indices 0 to 2 and the controls follow from 3, in table order.
class Bundle : public ::testing::Test {
protected:
    void SetUp() override {
        world = lilv_world_new();
        // The trailing slash marks the URI as a directory, against which relative names in the
        // bundle resolve.
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, XOLR4_BUNDLE_DIR "/");
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        uri = lilv_new_uri(world, kDescriptor.URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    }
    // The plugin belongs to the world and is not freed separately; the URI node is the fixture's
    // own and goes first.
    void TearDown() override {
        lilv_node_free(uri);
        lilv_world_free(world);
    }

    // A port can have several classes at once, such as input and control, so a true answer for one
    // rules out no other.
    bool is(const LilvPort* port, const char* classUri) {
        LilvNode* node = lilv_new_uri(world, classUri);
        const bool result = lilv_port_is_a(plugin, port, node);
        lilv_node_free(node);
        return result;
    }

    LilvWorld* world = nullptr;
    LilvNode* uri = nullptr;
    const LilvPlugin* plugin = nullptr;
};

constexpr const char* kInput = LILV_URI_INPUT_PORT;
constexpr const char* kOutput = LILV_URI_OUTPUT_PORT;
constexpr const char* kAudio = LILV_URI_AUDIO_PORT;
constexpr const char* kControl = LILV_URI_CONTROL_PORT;

TEST_F(Bundle, DeclaresTheDescriptorUriAndNothingElse) {
    ASSERT_NE(plugin, nullptr) << "no plugin " << kDescriptor.URI << " in " XOLR4_BUNDLE_DIR;
    EXPECT_EQ(lilv_plugins_size(lilv_world_get_all_plugins(world)), 1u);
    EXPECT_TRUE(lilv_plugin_verify(plugin));
    const LilvNode* library = lilv_plugin_get_library_uri(plugin);
    ASSERT_NE(library, nullptr);
    // Turns the file URI into a plain path for comparison; the string is the caller's to release
    // with lilv_free().
    char* path = lilv_file_uri_parse(lilv_node_as_uri(library), nullptr);
    EXPECT_EQ(std::string(path), std::string(XOLR4_BUNDLE_DIR "/xolr4.so"));
    lilv_free(path);
}

TEST_F(Bundle, AudioPortsHaveTheirDirections) {
    ASSERT_NE(plugin, nullptr);
    // Three audio ports and seven controls make 10. An extra port in the Turtle fails here, as the
    // lookups below would not notice it.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), 3u + kControlCount);
    struct AudioPort {
        std::uint32_t index;
        const char* direction;
    };
    for (const AudioPort a : {AudioPort{0, kInput}, AudioPort{1, kOutput}, AudioPort{2, kOutput}}) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, a.index);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(is(port, kAudio)) << a.index;
        EXPECT_TRUE(is(port, a.direction)) << a.index;
        EXPECT_FALSE(is(port, kControl)) << a.index;
    }
}

TEST_F(Bundle, ControlPortsMatchTheTableRowByRow) {
    ASSERT_NE(plugin, nullptr);
    for (std::size_t k = 0; k < kControlCount; ++k) {
        const ControlPortSpec& row = kControlPorts[k];
        // Row 0 must be port 3 and row 6 port 9, so reordering the table fails even if the Turtle
        // is reordered with it.
        EXPECT_EQ(row.portIndex, 3 + k);
        LilvNode* symbol = lilv_new_string(world, row.symbol);
        // Found by symbol and then checked by index, so two ports that swapped places are reported
        // by name.
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
        lilv_node_free(symbol);
        ASSERT_NE(port, nullptr) << row.symbol;
        EXPECT_EQ(lilv_port_get_index(plugin, port), row.portIndex) << row.symbol;
        EXPECT_TRUE(is(port, kControl)) << row.symbol;
        EXPECT_TRUE(is(port, kInput)) << row.symbol;
        LilvNode* def = nullptr;
        LilvNode* min = nullptr;
        LilvNode* max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        // A value absent from the Turtle comes back null, so this precedes the conversions.
        ASSERT_TRUE(def && min && max) << row.symbol;
        // Equality is exact: the decimal in the Turtle must convert to the same float as the
        // table's value.
        EXPECT_EQ(lilv_node_as_float(def), row.defaultValue) << row.symbol;
        EXPECT_EQ(lilv_node_as_float(min), row.minimum) << row.symbol;
        EXPECT_EQ(lilv_node_as_float(max), row.maximum) << row.symbol;
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }
}

} // namespace
} // namespace xolr4
