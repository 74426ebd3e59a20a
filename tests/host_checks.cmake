# The plugin in real LV2 hosts; native builds only, since the hosts run here.
#   - the rules that hosts and the ecosystem's lint tools apply, through lilv
#     (host_lint_tests) and through the binary's dynamic symbols;
#   - lv2info as a user runs it;
#   - renders through two independent hosts, lv2apply and lv2file, at three
#     rates, checked against closed-form responses (host/render_check.py);
#   - the README's main command with bad and good user input;
#   - ecasound offline and jalv live on a private JACK server, as docs/wiring-by-hand.md
#     tells a user to run them;
#   - the README's install and uninstall commands, into temporary folders.
# The Python checks need Debian's interpreter, which has Debian's numpy.

set(XOLR4_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with numpy, for the host tests")
set(XOLR4_LV2_VOCABULARY_DIR /usr/lib/lv2 CACHE PATH "Where the LV2 vocabularies (lv2-dev) are installed")
set(XOLR4_HOST_CHECKS ${CMAKE_CURRENT_SOURCE_DIR}/host)
get_filename_component(XOLR4_LV2_PATH "${XOLR4_BUNDLE_DIR}" DIRECTORY)

pkg_check_modules(XOLR4_HOST_LILV REQUIRED IMPORTED_TARGET lilv-0)
xolr4_add_test(host_lint_tests host_lint_test.cpp)
target_link_libraries(host_lint_tests PRIVATE PkgConfig::XOLR4_HOST_LILV)
target_compile_definitions(host_lint_tests PRIVATE
    XOLR4_BUNDLE_DIR="${XOLR4_BUNDLE_DIR}" XOLR4_LV2_VOCABULARY_DIR="${XOLR4_LV2_VOCABULARY_DIR}")
add_dependencies(host_lint_tests xolr4)

add_test(NAME library.undefined_symbols_come_from_libc_and_libm
    COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/undefined_symbols.py $<TARGET_FILE:xolr4>)
# The same check on a library that needs the C++ runtime must name what it
# takes from there; otherwise the pass above proves nothing.
if(TARGET abi_probe)
    add_test(NAME library.undefined_symbols_check_rejects_the_cxx_runtime
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/undefined_symbols.py $<TARGET_FILE:abi_probe>)
    set_tests_properties(library.undefined_symbols_check_rejects_the_cxx_runtime PROPERTIES
        PASS_REGULAR_EXPRESSION "FAIL: [^ ]+@(GLIBCXX|CXXABI)_[0-9.]+ is not exported by libc")
endif()

add_test(NAME host.lv2info_lists_the_class_ports_and_presets
    COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/lv2info_check.py ${XOLR4_LV2_PATH} ${XOLR4_LV2_VOCABULARY_DIR})

foreach(host lv2apply lv2file)
    foreach(rate 44100 48000 96000)
        add_test(NAME host.${host}_renders_the_closed_form_at_${rate}
            COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/render_check.py ${host} ${rate} ${XOLR4_LV2_PATH})
    endforeach()
endforeach()

add_test(NAME demo.rejects_bad_input_and_splits_a_users_file
    COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/demo_input_check.py ${XOLR4_LV2_PATH})

# The figures of docs/precision.md come from scripts/measure_precision.py; a
# small grid keeps it working without the two minutes of the full one.
add_test(NAME precision.measurement_runs_on_a_small_grid
    COMMAND ${XOLR4_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/measure_precision.py
        --rates 48000 192000 --cutoffs 40 2000 --lv2-path ${XOLR4_LV2_PATH})

# ecasound offline, with the command line docs/wiring-by-hand.md gives.
add_test(NAME host.ecasound_renders_the_closed_form
    COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/ecasound_check.py ${XOLR4_LV2_PATH} ${XOLR4_LV2_VOCABULARY_DIR})
set_tests_properties(host.ecasound_renders_the_closed_form PROPERTIES LABELS host TIMEOUT 120)

# The live hosts load the bundle exactly as it ships, which a sanitizer build
# leaves uninstrumented: they run in the plain build only.
if(NOT XOLR4_SANITIZE)
    # Live: a private jackd on its dummy backend, jalv hosting the plugin, the
    # bands recorded through JACK. The script stops both daemons itself and has
    # its own time limit below this one.
    add_test(NAME jack.jalv_starts_at_its_settings_and_follows_presets_and_set
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/jack_check.py ${XOLR4_LV2_PATH} ${XOLR4_LV2_VOCABULARY_DIR})
    # The live tests keep time with a clock of their own: they run alone, so a
    # busy small machine does not make them miss cycles.
    set_tests_properties(jack.jalv_starts_at_its_settings_and_follows_presets_and_set PROPERTIES
        LABELS jack TIMEOUT 90 RUN_SERIAL TRUE)

    # The PipeWire set-ups users copy from deploy/pipewire/, each run exactly as
    # shipped in a private PipeWire with WirePlumber and D-Bus, and its outputs
    # checked against the closed form (host/pipewire_check.py). One test per file,
    # so they run side by side; a new file without expectations in the check fails.
    file(GLOB XOLR4_PIPEWIRE_SETUPS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/deploy/pipewire/*.conf)
    foreach(conf IN LISTS XOLR4_PIPEWIRE_SETUPS)
        get_filename_component(setup "${conf}" NAME)
        string(REGEX REPLACE "\\.conf$" "" setup "${setup}")
        add_test(NAME pipewire.${setup}_splits_as_its_comments_say
            COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/pipewire_check.py ${conf} ${XOLR4_LV2_PATH})
        # The check stops itself after 60 s; CTest's limit is the backstop.
        set_tests_properties(pipewire.${setup}_splits_as_its_comments_say PROPERTIES
            LABELS pipewire TIMEOUT 90 RUN_SERIAL TRUE)
    endforeach()

    # The xolr4 command's live subcommands against a private PipeWire that
    # stands in for a user's session (host/live_session.py): status, set,
    # mute, solo, unmute and save, each checked by what reaches the DAC.
    add_test(NAME pipewire.xolr4_tunes_a_running_setup_and_saves_it
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/live_tuning_check.py
            $<TARGET_FILE:xolr4_command> ${XOLR4_LV2_PATH}
            ${CMAKE_SOURCE_DIR}/deploy/pipewire/xolr4-stereo-2way.conf)
    set_tests_properties(pipewire.xolr4_tunes_a_running_setup_and_saves_it PROPERTIES
        LABELS pipewire TIMEOUT 200 RUN_SERIAL TRUE)

    # xolr4 serve: its routes, access rules and refusals without a browser,
    # then the page in Debian's chromium (headless, a fresh profile in the
    # check's temporary folder) driven by playwright-core from the npm
    # registry, installed here at build time; no browser is downloaded.
    set(XOLR4_BROWSER_DIR "${CMAKE_BINARY_DIR}/tests/browser")
    find_program(XOLR4_TEST_NPM npm REQUIRED)
    file(MAKE_DIRECTORY "${XOLR4_BROWSER_DIR}")
    add_custom_command(
        OUTPUT "${XOLR4_BROWSER_DIR}/node_modules/.package-lock.json"
        COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_SOURCE_DIR}/browser/package.json"
            "${CMAKE_CURRENT_SOURCE_DIR}/browser/package-lock.json" "${XOLR4_BROWSER_DIR}"
        COMMAND ${XOLR4_TEST_NPM} ci --ignore-scripts --no-audit --no-fund --no-update-notifier
            --loglevel=error "--cache=${CMAKE_BINARY_DIR}/npm-cache"
        WORKING_DIRECTORY "${XOLR4_BROWSER_DIR}"
        DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/browser/package.json"
            "${CMAKE_CURRENT_SOURCE_DIR}/browser/package-lock.json"
        COMMENT "playwright-core for the browser checks (npm ci)")
    add_custom_target(xolr4_browser_checks ALL
        DEPENDS "${XOLR4_BROWSER_DIR}/node_modules/.package-lock.json")
    add_test(NAME pipewire.xolr4_serve_page_in_a_browser
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/live_serve_check.py
            $<TARGET_FILE:xolr4_command> ${XOLR4_LV2_PATH}
            ${CMAKE_SOURCE_DIR}/deploy/pipewire/xolr4-stereo-2way.conf
            ${XOLR4_BROWSER_DIR} ${CMAKE_BINARY_DIR}/serve-page.png)
    set_tests_properties(pipewire.xolr4_serve_page_in_a_browser PROPERTIES
        LABELS pipewire TIMEOUT 200 RUN_SERIAL TRUE)

    # What status and set report on running set-ups is what is so: a wrong
    # target.object said, one value per control, the all-pass kept with its
    # crossover; and what they refuse they leave alone.
    add_test(NAME pipewire.xolr4_reports_live_values_as_they_are
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/live_values_check.py
            $<TARGET_FILE:xolr4_command> ${XOLR4_LV2_PATH})
    set_tests_properties(pipewire.xolr4_reports_live_values_as_they_are PROPERTIES
        LABELS pipewire TIMEOUT 150 RUN_SERIAL TRUE)

    # Set-up files that bend SPA-JSON's rules, as a private PipeWire reads
    # them (pw-dump) against what check says and what save rewrites.
    add_test(NAME pipewire.xolr4_reads_a_setup_as_pipewire_does
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/config_reading_check.py
            $<TARGET_FILE:xolr4_command> ${XOLR4_LV2_PATH}
            ${CMAKE_SOURCE_DIR}/deploy/pipewire/xolr4-mono-2way.conf)
    set_tests_properties(pipewire.xolr4_reads_a_setup_as_pipewire_does PROPERTIES
        LABELS pipewire TIMEOUT 150 RUN_SERIAL TRUE)

    # xolr4 install and uninstall, into a temporary HOME whose private
    # PipeWire stands in for the user's; the check restarts it when the
    # command says to.
    add_test(NAME pipewire.xolr4_installs_and_uninstalls_a_setup
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/live_install_check.py
            $<TARGET_FILE:xolr4_command> ${XOLR4_LV2_PATH}
            ${CMAKE_SOURCE_DIR}/deploy/pipewire/xolr4-stereo-2way.conf)
    set_tests_properties(pipewire.xolr4_installs_and_uninstalls_a_setup PROPERTIES
        LABELS pipewire TIMEOUT 150 RUN_SERIAL TRUE)

    # A set-up installed, then its plugin taken away and PipeWire restarted:
    # the daemon starts (nofail) and status and check name the cause; the
    # same file without nofail keeps the daemon from starting.
    add_test(NAME pipewire.a_setup_whose_plugin_went_missing_lets_pipewire_start_and_says_why
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/live_missing_plugin_check.py
            $<TARGET_FILE:xolr4_command> ${XOLR4_LV2_PATH}
            ${CMAKE_SOURCE_DIR}/deploy/pipewire/xolr4-stereo-2way.conf)
    set_tests_properties(pipewire.a_setup_whose_plugin_went_missing_lets_pipewire_start_and_says_why
        PROPERTIES LABELS pipewire TIMEOUT 150 RUN_SERIAL TRUE)

    # The DAC guard install writes: players to the default sink and to the
    # DAC by name, restarted at once after every restart, recorded on every
    # DAC channel across install, save, the crossover going and uninstall.
    add_test(NAME pipewire.xolr4_guards_the_dac_for_the_crossover_alone
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/dac_guard_check.py
            $<TARGET_FILE:xolr4_command> ${XOLR4_LV2_PATH})
    set_tests_properties(pipewire.xolr4_guards_the_dac_for_the_crossover_alone PROPERTIES
        LABELS pipewire TIMEOUT 300 RUN_SERIAL TRUE)

    # xolr4 identify: every output recorded while the bursts play, on the
    # stereo, three-way and 2.1 set-ups; and Ctrl-C in the middle of one.
    add_test(NAME pipewire.xolr4_identifies_each_output_with_a_burst_in_its_band
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/live_identify_check.py
            $<TARGET_FILE:xolr4_command> ${XOLR4_LV2_PATH}
            ${CMAKE_SOURCE_DIR}/deploy/pipewire/xolr4-stereo-2way.conf
            ${CMAKE_SOURCE_DIR}/deploy/pipewire/xolr4-3way-lr4.conf
            ${CMAKE_SOURCE_DIR}/deploy/pipewire/xolr4-2.1.conf)
    set_tests_properties(pipewire.xolr4_identifies_each_output_with_a_burst_in_its_band PROPERTIES
        LABELS pipewire TIMEOUT 200 RUN_SERIAL TRUE)

    # The signal table: every command that changes live values, ended by
    # SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGKILL at each of its moments;
    # the values are as before, or `xolr4 unmute` gives them back exactly,
    # and `save` never writes a temporary level; identify | head -2, a
    # change while identify runs, two mutes at once, no place for a record.
    add_test(NAME pipewire.xolr4_live_changes_survive_every_ending_signal
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/live_interrupt_check.py
            $<TARGET_FILE:xolr4_command> ${XOLR4_LV2_PATH}
            ${CMAKE_SOURCE_DIR}/deploy/pipewire/xolr4-stereo-2way.conf)
    set_tests_properties(pipewire.xolr4_live_changes_survive_every_ending_signal PROPERTIES
        LABELS pipewire TIMEOUT 300 RUN_SERIAL TRUE)

    # A value set live through an idle period, a suspend and a switch to
    # 44.1 kHz and back: kept, split right at each rate, no glide from the
    # defaults. A later PipeWire that behaves otherwise fails here.
    add_test(NAME pipewire.xolr4_live_value_survives_a_pause_and_a_rate_change
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/live_rate_check.py
            $<TARGET_FILE:xolr4_command> ${XOLR4_LV2_PATH}
            ${CMAKE_SOURCE_DIR}/deploy/pipewire/xolr4-mono-2way.conf)
    set_tests_properties(pipewire.xolr4_live_value_survives_a_pause_and_a_rate_change PROPERTIES
        LABELS pipewire TIMEOUT 200 RUN_SERIAL TRUE)
endif()

# `xolr4 try` on the shipped set-ups and variants of them, its report against
# the closed form; bad input; nothing left behind, also after a Ctrl-C.
if(NOT XOLR4_SANITIZE AND TARGET xolr4_command)
    add_test(NAME tool.try_reports_each_band_as_the_closed_form_gives
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/try_check.py $<TARGET_FILE:xolr4_command>
            ${XOLR4_LV2_PATH})
    set_tests_properties(tool.try_reports_each_band_as_the_closed_form_gives PROPERTIES
        LABELS pipewire TIMEOUT 300 RUN_SERIAL TRUE)
    # Each layout written by `xolr4 new` with a speaker's own options, loaded
    # as a drop-in in a private PipeWire, every output sample by sample.
    foreach(layout mono stereo 2.1 3way stereo-3way)
        add_test(NAME pipewire.new_${layout}_with_its_options_splits_as_asked
            COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/new_setups_check.py ${layout}
                $<TARGET_FILE:xolr4_command> ${XOLR4_LV2_PATH})
        set_tests_properties(pipewire.new_${layout}_with_its_options_splits_as_asked PROPERTIES
            LABELS pipewire TIMEOUT 90 RUN_SERIAL TRUE)
    endforeach()
endif()

# Builds the plugin once more in a folder of its own, as a user's install
# does; the scripts are the same in a sanitizer build, so it runs only here.
if(NOT XOLR4_SANITIZE)
    add_test(NAME install.into_a_prefix_and_home_and_uninstall
        COMMAND ${XOLR4_PYTHON} ${XOLR4_HOST_CHECKS}/install_check.py)
    set_tests_properties(install.into_a_prefix_and_home_and_uninstall PROPERTIES
        LABELS install TIMEOUT 1200)
endif()
