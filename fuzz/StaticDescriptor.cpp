// The harness on the library linked into it, as the fuzzer and the replay in
// every build run it.

#include "HostProgram.h"

const LV2_Descriptor* xolr4::fuzz::descriptorUnderTest() {
    return lv2_descriptor(0);
}
