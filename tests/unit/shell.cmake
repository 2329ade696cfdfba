vlmt_unit_test(shell_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_shell_json.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/json_text.cpp LIBS nlohmann_json::nlohmann_json)
