# Fuzz targets: built with clang in their own tree, run briefly as tests.
find_program(VOREL_CLANGXX clang++)
find_program(VOREL_CLANG clang)
if(VOREL_CLANGXX AND VOREL_CLANG)
    include(ExternalProject)
    set(VOREL_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
    ExternalProject_Add(vorel_fuzzers
        SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
        BINARY_DIR ${VOREL_FUZZ_BINARY_DIR}
        CMAKE_ARGS -DCMAKE_C_COMPILER=${VOREL_CLANG} -DCMAKE_CXX_COMPILER=${VOREL_CLANGXX}
                   -DCMAKE_BUILD_TYPE=RelWithDebInfo
                   -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
                   -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
        INSTALL_COMMAND ""
        BUILD_ALWAYS TRUE)
    # The media reader may never allocate more than its input could justify.
    set(VOREL_FUZZ_FLAGS_project_media -malloc_limit_mb=64)
    foreach(fuzzer project_archive project_document project_media)
        add_test(NAME fuzz_${fuzzer}
                 COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer.sh ${VOREL_FUZZ_BINARY_DIR}/fuzz_${fuzzer}
                         ${CMAKE_CURRENT_LIST_DIR}/corpus/${fuzzer} 20 ${VOREL_FUZZ_FLAGS_${fuzzer}})
        set_tests_properties(fuzz_${fuzzer} PROPERTIES LABELS fuzz TIMEOUT 200)
    endforeach()
else()
    message(STATUS "clang not found: fuzz targets are not built")
endif()
