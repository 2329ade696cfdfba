# The application core's pure parts: start-up paths, drag payloads, the page-file table, the menu table, the
# task runtime.
vlmt_unit_test(app SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_app.cpp LIBS vlmt_app PkgConfig::CRYPTO)
target_compile_definitions(test_app PRIVATE VLMT_GEN_UI="${VLMT_GEN_UI}")
