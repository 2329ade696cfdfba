# The highlighter: unit tests of the hook, the cache and the engine, and the token-for-token check of
# the engine against the reference tokenizer (vscode-textmate over vscode-oniguruma, run by node).
add_executable(vlmt_dump_tokens ${CMAKE_SOURCE_DIR}/tests/highlight/dump_tokens.cpp)
target_link_libraries(vlmt_dump_tokens PRIVATE vlmt_highlight)

vlmt_unit_test(highlight
  SOURCES test_highlight_engine.cpp test_highlight_hook.cpp test_highlight_search.cpp
  LIBS vlmt_highlight)

add_test(NAME highlight_reference_tokens
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/tests/highlight/check.mjs
          $<TARGET_FILE:vlmt_dump_tokens> ${VLMT_NODE_MODULES} ${CMAKE_SOURCE_DIR}/tests/highlight/samples)
set_tests_properties(highlight_reference_tokens PROPERTIES LABELS unit)
