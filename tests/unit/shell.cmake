vlmt_unit_test(shell_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell_json_test.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/json_text.cpp LIBS nlohmann_json::nlohmann_json)
