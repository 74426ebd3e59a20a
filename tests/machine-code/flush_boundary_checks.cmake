# run() of the shipped library computes only inside its flush-to-zero guard:
# the register is set before the call of the out-of-line work and restored
# after it, and run() itself does no float arithmetic; the control dispatch,
# which gives the same outcome in any mode, is called before the register is
# set. Read with the objdump of the target, so the cross build checks the Arm
# code.

# The sanitizers add calls of their own to every function, the probe's
# included; the shipped module is the plain build's, checked there.
if(XOLR4_SANITIZE)
    return()
endif()
set(XOLR4_BOUNDARY_CHECK /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/check_flush_boundary.py
    ${CMAKE_OBJDUMP})

add_test(NAME library.run_computes_only_under_flush_to_zero
    COMMAND ${XOLR4_BOUNDARY_CHECK} $<TARGET_FILE:xolr4> ${XOLR4_DISASSEMBLY_ARCH})

# The check must accept the guard held as run() holds it and reject each way
# of holding it wrong. A linked module, so that calls show their targets.
add_library(flush_boundary_probe MODULE flush_boundary_probe.cpp)
target_include_directories(flush_boundary_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(flush_boundary_probe PRIVATE xolr4_warnings xolr4_arith)
# Built as the library is: without exceptions, a guard needs no unwinding path.
target_compile_options(flush_boundary_probe PRIVATE -fno-exceptions)
add_test(NAME library.flush_boundary_check_rejects_work_outside_the_guard
    COMMAND sh ${XOLR4_EXPECT_REJECTIONS}
        "inlinedWorkProbe computes in floats"
        "lateGuardProbe calls the boundary at [0-9a-f]+ before the register is set"
        "earlyRestoreProbe calls the boundary at [0-9a-f]+ after the register was restored"
        "unrestoredProbe leaves at [0-9a-f]+ without restoring the register"
        "lateDispatchProbe calls .*probeDispatch.* at [0-9a-f]+ after the register was set"
        -n guardedProbe
        -- ${XOLR4_BOUNDARY_CHECK} $<TARGET_FILE:flush_boundary_probe> ${XOLR4_DISASSEMBLY_ARCH}
        "xolr4::probe::" "probeDispatch\\(")

# The forms of the guard's test of the host's word that the check reads on
# x86-64, from each compiler, and the near misses it must not take for one.
add_test(NAME library.flush_test_forms_are_read_as_they_are
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/check_flush_test_forms.py)
