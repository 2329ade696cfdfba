# The renderer: image references, the mdfile file server, the sanitiser, the Markdown writer, the export page.
vlmt_unit_test(render SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/test_render_arena.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/test_render_images.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/test_render_markdown.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/test_render_sanitize.cpp
  LIBS vlmt_render)

# The CommonMark examples, run as one test.
add_executable(test_render_commonmark ${CMAKE_SOURCE_DIR}/tests/conformance/commonmark.cpp)
target_link_libraries(test_render_commonmark PRIVATE vlmt_render)
add_test(NAME render_commonmark
  COMMAND test_render_commonmark ${VLMT_NODE_MODULES}/commonmark-spec/spec.txt)
set_tests_properties(render_commonmark PROPERTIES LABELS conformance)
