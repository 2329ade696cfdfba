# The floor program of the start-up and memory figures, and the program with a main-loop probe for the
# large-message figures (startup.mjs, commands_ipc.mjs).
add_executable(vlmt_floor ${CMAKE_CURRENT_SOURCE_DIR}/floor.cpp)
target_link_libraries(vlmt_floor PRIVATE PkgConfig::WEBKIT PkgConfig::GTK)
set_target_properties(vlmt_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
if(TARGET vlmt_app)
  add_executable(vlmt_loop_probe ${CMAKE_CURRENT_SOURCE_DIR}/loop_probe.cpp)
  target_link_libraries(vlmt_loop_probe PRIVATE vlmt_app)
  set_target_properties(vlmt_loop_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
