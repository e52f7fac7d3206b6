# The session flow reads the packages it exports with the export tests' package reader.
target_sources(vorel_app_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../export/DkiTestReader.cpp)
