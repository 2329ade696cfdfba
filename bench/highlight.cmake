# bench_highlight: highlighting speed per language (first use, new block, cache hit) beside the reference
# tokenizer and highlight.js, which it runs in node (highlight_reference.mjs), and the warm-up time.
# Run: bench_highlight <source>/tests/highlight/samples
add_executable(bench_highlight ${CMAKE_CURRENT_SOURCE_DIR}/bench_highlight.cpp)
target_link_libraries(bench_highlight PRIVATE vlmt_highlight)
target_compile_definitions(bench_highlight PRIVATE VLMT_NODE="${NODE}" VLMT_NODE_MODULES="${VLMT_NODE_MODULES}"
                                                   VLMT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
