# bench_highlight: highlighting speed per language (cold, tokenizing, cache hit) and the warm-up time.
# Run: bench_highlight <source>/tests/highlight/samples
add_executable(bench_highlight ${CMAKE_CURRENT_SOURCE_DIR}/bench_highlight.cpp)
target_link_libraries(bench_highlight PRIVATE vlmt_highlight)
