// The LV2 face of the plugin: the descriptor, its callbacks and the one exported entry point.

#include "PluginDescriptor.h"
#include "CrossoverPlugin.h"
#include "DenormalGuard.h"
#include "PluginUri.h"

#include <cstdlib>
#include <new>

namespace xolr4 {
namespace {

// Below 16 Hz the filter design degenerates; a NULL handle is how a host
// learns that a rate was refused.
constexpr double kMinSampleRate = 16.0;
constexpr double kMaxFloatRate = 3.40282347e38; // largest finite float

// Instantiation class.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    if (!(rate >= kMinSampleRate && rate <= kMaxFloatRate)) {
        return nullptr;
    }
    // malloc and placement new keep the library free of the C++ runtime.
    void* storage = std::malloc(sizeof(CrossoverPlugin));
    if (storage == nullptr) {
        return nullptr;
    }
    auto* plugin = new (storage) CrossoverPlugin();
    // Both preparations must obtain their delay buffers: the one of
    // construction (48 kHz) and the one for the host's rate.
    if (!plugin->processor.hasDelayBuffers() ||
        !plugin->processor.prepare(static_cast<float>(rate))) {
        plugin->~CrossoverPlugin();
        std::free(storage);
        return nullptr;
    }
    return plugin;
}

// Audio class.
void connectPort(LV2_Handle instance, uint32_t port, void* data) {
    auto* plugin = static_cast<CrossoverPlugin*>(instance);
    switch (port) {
    case kInputPort:
        plugin->input = static_cast<const float*>(data);
        break;
    case kLowOutputPort:
        plugin->outputs[0] = static_cast<float*>(data);
        break;
    case kHighOutputPort:
        plugin->outputs[1] = static_cast<float*>(data);
        break;
    default:
        if (port < kPortCount) {
            plugin->controls[port - kFirstControlPort] = static_cast<const float*>(data);
        }
        break;
    }
}

// Instantiation class. Controls are applied before the reset, so the
// processor starts at them with nothing gliding.
void activate(LV2_Handle instance) {
    auto* plugin = static_cast<CrossoverPlugin*>(instance);
    plugin->applyAllControls();
    plugin->processor.reset();
}

// Out of line, so that run() itself does no float arithmetic; the same outcome under any mode.
XOLR4_OUT_OF_LINE void applyChangedControls(CrossoverPlugin* plugin) {
    plugin->applyChangedControls();
}

// The rendering, which must compute with denormals flushed: run() calls it
// between setting and restoring flush-to-zero.
XOLR4_OUT_OF_LINE void runFlushed(CrossoverPlugin* plugin, uint32_t sampleCount) {
    if (sampleCount != 0) {
        plugin->render(sampleCount);
    }
}

// Audio class.
void run(LV2_Handle instance, uint32_t sampleCount) {
    auto* plugin = static_cast<CrossoverPlugin*>(instance);
    if (plugin->input == nullptr || plugin->outputs[0] == nullptr ||
        plugin->outputs[1] == nullptr) {
        return;
    }
    // Screened before flushing starts, as float work right after a control register change waits
    // for it; the host's word is read first, so that the setters' flags are not handed back.
    const fpcontrol::Word hostWord = fpcontrol::read();
    if (plugin->controlsMayHaveChanged()) {
        applyChangedControls(plugin);
    }
    const DenormalGuard guard(hostWord);
    runFlushed(plugin, sampleCount);
}

// Instantiation class.
void deactivate(LV2_Handle) {}

// Instantiation class.
void cleanup(LV2_Handle instance) {
    if (instance == nullptr) {
        return;
    }
    auto* plugin = static_cast<CrossoverPlugin*>(instance);
    plugin->~CrossoverPlugin();
    std::free(plugin);
}

// Discovery class.
const void* extensionData(const char*) {
    return nullptr;
}

} // namespace

const LV2_Descriptor kDescriptor = {
    XOLR4_URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

} // namespace xolr4

// Discovery class.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &xolr4::kDescriptor : nullptr;
}
