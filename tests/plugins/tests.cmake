# Test VST3 plug-ins that the hosting tests load and scan (never shipped).
# 1 synth, 2 effect, 3 instrument without MIDI input, 4 aborts when created, 5 hangs when created.
function(vorel_add_test_plugin target product code kind is_synth needs_midi)
    juce_add_plugin(${target}
        PRODUCT_NAME "${product}"
        VERSION 1.0.0
        COMPANY_NAME "Vorel Tests"
        PLUGIN_MANUFACTURER_CODE Vrlt
        PLUGIN_CODE ${code}
        FORMATS VST3
        IS_SYNTH ${is_synth}
        NEEDS_MIDI_INPUT ${needs_midi}
        NEEDS_MIDI_OUTPUT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE)
    juce_generate_juce_header(${target})
    target_sources(${target} PRIVATE ${VOREL_TEST_PLUGIN_DIR}/TestPlugins.cpp)
    target_compile_definitions(${target} PUBLIC
        VOREL_TEST_PLUGIN_KIND=${kind}
        JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0)
    target_link_libraries(${target} PRIVATE juce::juce_audio_processors)
endfunction()

set(VOREL_TEST_PLUGIN_DIR ${CMAKE_CURRENT_LIST_DIR})
vorel_add_test_plugin(VorelTestSynth "Vorel Test Synth" Vts1 1 TRUE TRUE)
vorel_add_test_plugin(VorelTestEffect "Vorel Test Effect" Vte1 2 FALSE FALSE)
vorel_add_test_plugin(VorelTestNoMidi "Vorel Test No Midi" Vtn1 3 TRUE FALSE)
vorel_add_test_plugin(VorelTestAbort "Vorel Test Abort" Vta1 4 TRUE TRUE)
vorel_add_test_plugin(VorelTestHang "Vorel Test Hang" Vth1 5 TRUE TRUE)

# Programs that host them learn where the bundles are.
set(VOREL_TEST_PLUGIN_DEFINITIONS
    VOREL_TEST_SYNTH_VST3="$<TARGET_GENEX_EVAL:VorelTestSynth_VST3,$<TARGET_PROPERTY:VorelTestSynth_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    VOREL_TEST_EFFECT_VST3="$<TARGET_GENEX_EVAL:VorelTestEffect_VST3,$<TARGET_PROPERTY:VorelTestEffect_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    VOREL_TEST_NOMIDI_VST3="$<TARGET_GENEX_EVAL:VorelTestNoMidi_VST3,$<TARGET_PROPERTY:VorelTestNoMidi_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    VOREL_TEST_ABORT_VST3="$<TARGET_GENEX_EVAL:VorelTestAbort_VST3,$<TARGET_PROPERTY:VorelTestAbort_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    VOREL_TEST_HANG_VST3="$<TARGET_GENEX_EVAL:VorelTestHang_VST3,$<TARGET_PROPERTY:VorelTestHang_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(VOREL_TEST_PLUGIN_TARGETS VorelTestSynth_VST3 VorelTestEffect_VST3 VorelTestNoMidi_VST3 VorelTestAbort_VST3 VorelTestHang_VST3)
foreach(consumer vorel_hosting_tests vorel_setup_tests vorel_app_tests)
    if(TARGET ${consumer})
        target_compile_definitions(${consumer} PRIVATE ${VOREL_TEST_PLUGIN_DEFINITIONS})
        target_include_directories(${consumer} PRIVATE ${VOREL_TEST_PLUGIN_DIR})
        add_dependencies(${consumer} ${VOREL_TEST_PLUGIN_TARGETS})
    endif()
endforeach()

# Benchmarks of the hosting code pick these up too (bench/ is configured after tests/).
set_property(GLOBAL PROPERTY VOREL_TEST_PLUGIN_DEFINITIONS ${VOREL_TEST_PLUGIN_DEFINITIONS})
set_property(GLOBAL PROPERTY VOREL_TEST_PLUGIN_TARGETS ${VOREL_TEST_PLUGIN_TARGETS})
