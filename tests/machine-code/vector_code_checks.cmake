# The filter loops of the shipped library stay vector code without calls: a
# compiler or a change of the code that scalarises them fails here. Read with
# the objdump of the target, so the cross build checks the Arm code.

set(XOLR4_VECTOR_CHECK /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/check_vector_loop.py
    ${CMAKE_OBJDUMP})

add_test(NAME library.filter_loops_are_vector_code
    COMMAND ${XOLR4_VECTOR_CHECK} $<TARGET_FILE:xolr4> ${XOLR4_DISASSEMBLY_ARCH})

# The check must reject a scalar filter loop and one that calls out; the probe
# is kept scalar by turning the vectorisers off.
add_library(vector_loop_probe OBJECT vector_loop_probe.cpp)
target_include_directories(vector_loop_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(vector_loop_probe PRIVATE xolr4_warnings xolr4_arith)
target_compile_options(vector_loop_probe PRIVATE -fno-tree-vectorize -fno-tree-slp-vectorize)
add_test(NAME library.vector_check_rejects_scalar_and_calling_loops
    COMMAND sh ${XOLR4_EXPECT_REJECTIONS}
        "scalarFilterProbe.*: 0 of [0-9]+ float operations on 4 lanes"
        "callingFilterProbe.*: calls at"
        -- ${XOLR4_VECTOR_CHECK} $<TARGET_OBJECTS:vector_loop_probe> ${XOLR4_DISASSEMBLY_ARCH}
        "xolr4::probe::")

# On Arm the processor itself can be built without NEON: GCC then lowers its
# vector types to scalar code, the build a compiler change would give.
if(XOLR4_DISASSEMBLY_ARCH STREQUAL "aarch64")
    add_library(scalarised_processor_probe OBJECT ${CMAKE_SOURCE_DIR}/dsp/CrossoverProcessor.cpp)
    target_include_directories(scalarised_processor_probe PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(scalarised_processor_probe PRIVATE xolr4_arith)
    target_compile_options(scalarised_processor_probe PRIVATE -march=armv8-a+nosimd)
    add_test(NAME library.vector_check_rejects_a_processor_built_without_neon
        COMMAND sh ${XOLR4_EXPECT_REJECTIONS} ": 0 of [0-9]+ float operations on 4 lanes"
            -- ${XOLR4_VECTOR_CHECK} $<TARGET_OBJECTS:scalarised_processor_probe> aarch64)
endif()
