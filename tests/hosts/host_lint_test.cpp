// The rules that LV2 hosts and the ecosystem's lint tools apply to a plugin,
// checked through lilv as a host reads the bundle: with the LV2 core, units,
// port-props and presets vocabularies loaded, so plugin classes and units
// resolve the way they do in a host, and the plugin run with no host
// features at all, which a minimal host is entitled to offer.

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kPluginUri = "https://xolr4.dev/plugins/xolr4";
constexpr const char* kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr std::uint32_t kPortCount = 10;

// One world for the whole suite: loading the vocabularies is the slow part.
class Host : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world = lilv_world_new();
        for (const char* vocabulary : {"core.lv2", "units.lv2", "port-props.lv2", "presets.lv2"}) {
            load(std::string(XOLR4_LV2_VOCABULARY_DIR) + "/" + vocabulary);
        }
        load(XOLR4_BUNDLE_DIR);
        lilv_world_load_specifications(world);
        lilv_world_load_plugin_classes(world);
        LilvNode* uri = lilv_new_uri(world, kPluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    static void TearDownTestSuite() {
        lilv_world_free(world);
        world = nullptr;
        plugin = nullptr;
    }

    static void load(const std::string& dir) {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, (dir + "/").c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }

    void SetUp() override { ASSERT_NE(plugin, nullptr) << kPluginUri << " not in the bundle"; }

    // A node that frees itself.
    struct Uri {
        explicit Uri(const char* text) : node(lilv_new_uri(world, text)) {}
        ~Uri() { lilv_node_free(node); }
        Uri(const Uri&) = delete;
        Uri& operator=(const Uri&) = delete;
        LilvNode* node;
    };

    static const LilvPort* port(std::uint32_t index) {
        return lilv_plugin_get_port_by_index(plugin, index);
    }
    static std::string symbol(const LilvPort* p) {
        return lilv_node_as_string(lilv_port_get_symbol(plugin, p));
    }
    static bool isControl(const LilvPort* p) {
        const Uri control(LV2_CORE__ControlPort);
        return lilv_port_is_a(plugin, p, control.node);
    }
    static bool hasProperty(const LilvPort* p, const char* property) {
        const Uri uri(property);
        return lilv_port_has_property(plugin, p, uri.node);
    }

    static LilvWorld* world;
    static const LilvPlugin* plugin;
};

LilvWorld* Host::world = nullptr;
const LilvPlugin* Host::plugin = nullptr;

// Hosts sort plugins into menus by class; with only lv2:Plugin the plugin
// lands among the unclassified.
TEST_F(Host, FilesThePluginUnderAFilterClassDerivedFromPlugin) {
    const LilvPluginClass* klass = lilv_plugin_get_class(plugin);
    ASSERT_NE(klass, nullptr);
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(klass)), LV2_CORE__FilterPlugin);
    const LilvNode* parent = lilv_plugin_class_get_parent_uri(klass);
    ASSERT_NE(parent, nullptr);
    EXPECT_STREQ(lilv_node_as_uri(parent), LV2_CORE__Plugin);
}

// Declared as optional, not required: a host that does not know the feature
// must still be able to instantiate, and one that runs plugins in a
// real-time thread learns that this one may go there (the realtime tests
// show that run() does not allocate or lock).
TEST_F(Host, DeclaresHardRealTimeCapabilityAndRequiresNothing) {
    const Uri hardRt(LV2_CORE__hardRTCapable);
    LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    EXPECT_TRUE(lilv_nodes_contains(optional, hardRt.node));
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(optional);
    lilv_nodes_free(required);
    EXPECT_FALSE(lilv_plugin_has_latency(plugin)) << "declares a latency port it does not have";
}

// Both forms a host may use for "no features": a null list and an empty one.
TEST_F(Host, InstantiatesAndRunsWithNoFeaturesOffered) {
    const LV2_Feature* const empty[] = {nullptr};
    std::vector<float> mins(kPortCount), maxs(kPortCount), defs(kPortCount);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
    for (const LV2_Feature* const* features : {static_cast<const LV2_Feature* const*>(nullptr),
                                               static_cast<const LV2_Feature* const*>(empty)}) {
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, features);
            ASSERT_NE(instance, nullptr) << rate;
            constexpr std::uint32_t kFrames = 256;
            std::vector<float> in(kFrames, 0.0f), low(kFrames, -1.0f), high(kFrames, -1.0f);
            in[0] = 1.0f;
            std::vector<float> controls(defs);
            lilv_instance_connect_port(instance, 0, in.data());
            lilv_instance_connect_port(instance, 1, low.data());
            lilv_instance_connect_port(instance, 2, high.data());
            for (std::uint32_t i = 3; i < kPortCount; ++i) {
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
            lilv_instance_activate(instance);
            lilv_instance_run(instance, kFrames);
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
            // The first sample of the LR4 impulse response is b0 of the
            // high-pass squared: nearly 1 at a 500 Hz split. Both bands are
            // written for every frame and stay finite.
            EXPECT_GT(high[0], 0.9f) << rate;
            for (std::uint32_t j = 0; j < kFrames; ++j) {
                ASSERT_TRUE(std::isfinite(low[j]) && std::isfinite(high[j])) << rate << " " << j;
            }
            EXPECT_NE(low[kFrames - 1], -1.0f) << rate;
        }
    }
}

// What generic host controls need: a range that contains its default, a unit
// the host can print, and properties that agree with the range. A switch or a
// menu takes no unit: its states or entries say what it means, and a unit
// there only adds a label such as "(coef)" beside it.
TEST_F(Host, EveryControlHasAUsableRangeUnitAndWidget) {
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kPortCount);
    const Uri unitProperty(LV2_UNITS__unit);
    const Uri rdfType(kRdfType);
    const Uri unitClass(LV2_UNITS__Unit);
    int controls = 0;
    for (std::uint32_t i = 0; i < kPortCount; ++i) {
        const LilvPort* p = port(i);
        ASSERT_NE(p, nullptr) << i;
        if (!isControl(p)) {
            continue;
        }
        ++controls;
        const std::string name = symbol(p);
        LilvNode* def = nullptr;
        LilvNode* min = nullptr;
        LilvNode* max = nullptr;
        lilv_port_get_range(plugin, p, &def, &min, &max);
        ASSERT_TRUE(def && min && max) << name << ": default, minimum and maximum all needed";
        const float d = lilv_node_as_float(def);
        const float lo = lilv_node_as_float(min);
        const float hi = lilv_node_as_float(max);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        EXPECT_LT(lo, hi) << name;
        EXPECT_LE(lo, d) << name;
        EXPECT_LE(d, hi) << name;

        LilvNode* unit = lilv_port_get(plugin, p, unitProperty.node);
        if (hasProperty(p, LV2_CORE__toggled) || hasProperty(p, LV2_CORE__enumeration)) {
            EXPECT_EQ(unit, nullptr) << name << " is a switch or a menu, yet has a unit";
        } else {
            ASSERT_NE(unit, nullptr) << name << " has no units:unit";
            EXPECT_TRUE(lilv_world_ask(world, unit, rdfType.node, unitClass.node))
                << name << ": " << lilv_node_as_string(unit) << " is not a unit the host knows";
        }
        lilv_node_free(unit);

        // A logarithmic scale cannot include 0 or cross it.
        if (hasProperty(p, LV2_PORT_PROPS__logarithmic)) {
            EXPECT_GT(lo, 0.0f) << name;
        }
        if (hasProperty(p, LV2_CORE__toggled)) {
            EXPECT_EQ(lo, 0.0f) << name;
            EXPECT_EQ(hi, 1.0f) << name;
            EXPECT_TRUE(d == 0.0f || d == 1.0f) << name;
        }
        // A menu needs an entry for every value it can show, the default
        // among them, and nothing outside the range.
        if (hasProperty(p, LV2_CORE__enumeration)) {
            LilvScalePoints* points = lilv_port_get_scale_points(plugin, p);
            ASSERT_NE(points, nullptr) << name << " is an enumeration without scale points";
            std::set<float> values;
            LILV_FOREACH(scale_points, it, points) {
                const LilvScalePoint* point = lilv_scale_points_get(points, it);
                const float v = lilv_node_as_float(lilv_scale_point_get_value(point));
                EXPECT_TRUE(lo <= v && v <= hi) << name << " scale point " << v;
                EXPECT_GT(
                    std::string(lilv_node_as_string(lilv_scale_point_get_label(point))).size(), 0u);
                values.insert(v);
            }
            lilv_scale_points_free(points);
            EXPECT_TRUE(values.count(d)) << name << ": the default is not among the scale points";
            EXPECT_TRUE(values.count(lo) && values.count(hi)) << name;
        }
        if (hasProperty(p, LV2_CORE__integer)) {
            EXPECT_EQ(d, std::round(d)) << name;
        }
    }
    EXPECT_EQ(controls, 7);
}

// The widgets the controls are meant to get; a regression here turns a
// switch into a slider or a frequency knob into a linear one.
TEST_F(Host, ControlsCarryTheWidgetsTheirValuesNeed) {
    struct Expected {
        const char* symbol;
        const char* unit;     // nullptr: none
        const char* property; // nullptr: a plain slider
    };
    const Expected table[] = {
        {"cutoff", LV2_UNITS__hz, LV2_PORT_PROPS__logarithmic},
        {"slope", nullptr, LV2_CORE__enumeration},
        {"lowLevel", LV2_UNITS__db, nullptr},
        {"highLevel", LV2_UNITS__db, nullptr},
        {"lowDelay", LV2_UNITS__ms, nullptr},
        {"highDelay", LV2_UNITS__ms, nullptr},
        {"invertHigh", nullptr, LV2_CORE__toggled},
    };
    const Uri unitProperty(LV2_UNITS__unit);
    for (const Expected& e : table) {
        LilvNode* sym = lilv_new_string(world, e.symbol);
        const LilvPort* p = lilv_plugin_get_port_by_symbol(plugin, sym);
        lilv_node_free(sym);
        ASSERT_NE(p, nullptr) << e.symbol;
        LilvNode* unit = lilv_port_get(plugin, p, unitProperty.node);
        if (e.unit == nullptr) {
            EXPECT_EQ(unit, nullptr) << e.symbol << " has the unit " << lilv_node_as_uri(unit);
        } else {
            ASSERT_NE(unit, nullptr) << e.symbol;
            EXPECT_STREQ(lilv_node_as_uri(unit), e.unit) << e.symbol;
        }
        lilv_node_free(unit);
        if (e.property != nullptr) {
            EXPECT_TRUE(hasProperty(p, e.property)) << e.symbol << " lacks " << e.property;
        }
        for (const char* widget :
             {LV2_CORE__toggled, LV2_CORE__enumeration, LV2_PORT_PROPS__logarithmic}) {
            if (e.property == nullptr || std::string(widget) != e.property) {
                EXPECT_FALSE(hasProperty(p, widget)) << e.symbol << " has " << widget;
            }
        }
    }
}

// A preset that leaves a control out keeps whatever the previous setting
// left there, so every factory preset sets all seven, each within range.
TEST_F(Host, EveryPresetIsLabelledAndSetsEveryControlWithinRange) {
    const Uri presetClass(LV2_PRESETS__Preset);
    const Uri label(kRdfsLabel);
    const Uri portProperty(LV2_CORE__port);
    const Uri symbolProperty(LV2_CORE__symbol);
    const Uri valueProperty(LV2_PRESETS__value);

    std::map<std::string, std::pair<float, float>> ranges;
    for (std::uint32_t i = 0; i < kPortCount; ++i) {
        if (isControl(port(i))) {
            LilvNode* def = nullptr;
            LilvNode* min = nullptr;
            LilvNode* max = nullptr;
            lilv_port_get_range(plugin, port(i), &def, &min, &max);
            ranges[symbol(port(i))] = {lilv_node_as_float(min), lilv_node_as_float(max)};
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
        }
    }

    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass.node);
    ASSERT_NE(presets, nullptr);
    EXPECT_GE(lilv_nodes_size(presets), 3u);
    std::set<std::string> labels;
    LILV_FOREACH(nodes, it, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, it);
        const std::string uri = lilv_node_as_uri(preset);
        // 0 files when an earlier preset already loaded the shared file; the
        // label below shows whether the data arrived.
        ASSERT_GE(lilv_world_load_resource(world, preset), 0) << uri << ": data file unreadable";
        LilvNode* text = lilv_world_get(world, preset, label.node, nullptr);
        ASSERT_NE(text, nullptr) << uri << " has no label";
        EXPECT_TRUE(labels.insert(lilv_node_as_string(text)).second)
            << "two presets labelled " << lilv_node_as_string(text);
        lilv_node_free(text);

        std::map<std::string, float> values;
        LilvNodes* ports = lilv_world_find_nodes(world, preset, portProperty.node, nullptr);
        LILV_FOREACH(nodes, pt, ports) {
            const LilvNode* entry = lilv_nodes_get(ports, pt);
            LilvNode* sym = lilv_world_get(world, entry, symbolProperty.node, nullptr);
            LilvNode* value = lilv_world_get(world, entry, valueProperty.node, nullptr);
            ASSERT_TRUE(sym && value) << uri;
            ASSERT_TRUE(lilv_node_is_float(value) || lilv_node_is_int(value)) << uri;
            EXPECT_TRUE(values.emplace(lilv_node_as_string(sym), lilv_node_as_float(value)).second)
                << uri << " sets " << lilv_node_as_string(sym) << " twice";
            lilv_node_free(sym);
            lilv_node_free(value);
        }
        lilv_nodes_free(ports);
        for (const auto& [name, range] : ranges) {
            const auto found = values.find(name);
            ASSERT_NE(found, values.end()) << uri << " leaves " << name << " unset";
            EXPECT_TRUE(range.first <= found->second && found->second <= range.second)
                << uri << ": " << name << " = " << found->second;
        }
        EXPECT_EQ(values.size(), ranges.size()) << uri << " sets a port that is not a control";
    }
    lilv_nodes_free(presets);
}

} // namespace
