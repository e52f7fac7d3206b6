# Resampler tests compare against libsoxr (test-only dependency).
if(TARGET vorel_analysis_tests)
    pkg_check_modules(VOREL_SOXR_TEST REQUIRED IMPORTED_TARGET soxr)
    target_link_libraries(vorel_analysis_tests PRIVATE PkgConfig::VOREL_SOXR_TEST)
endif()
