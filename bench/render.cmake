# The renderer's throughput on generated documents and the time of each hostile document.
add_executable(bench_render ${CMAKE_CURRENT_SOURCE_DIR}/bench_render.cpp)
target_include_directories(bench_render PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
target_link_libraries(bench_render PRIVATE vlmt_render)
