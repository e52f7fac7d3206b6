# The project tests host the test synth to save and open an instrument session.
if(TARGET vorel_project_tests AND DEFINED VOREL_TEST_PLUGIN_DEFINITIONS)
    target_compile_definitions(vorel_project_tests PRIVATE ${VOREL_TEST_PLUGIN_DEFINITIONS})
    add_dependencies(vorel_project_tests ${VOREL_TEST_PLUGIN_TARGETS})
endif()
