// The harness on a built module, loaded with dlopen as a host loads it: the
// real-time sanitizer run checks the very library that ships. The module is
// named by XOLR4_MODULE.

#include "HostProgram.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

const LV2_Descriptor* load() {
    const char* path = std::getenv("XOLR4_MODULE");
    if (path == nullptr) {
        std::fputs("XOLR4_MODULE must name the module to load\n", stderr);
        std::exit(2);
    }
    // Kept open for the life of the process, like a host that caches it.
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::exit(2);
    }
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    return entry != nullptr ? entry(0) : nullptr;
}

} // namespace

const LV2_Descriptor* xolr4::fuzz::descriptorUnderTest() {
    static const LV2_Descriptor* const descriptor = load();
    return descriptor;
}
