# The pure parts of the command bodies, compiled in directly: the rest of the commands library links the
# window shell and the application core.
vlmt_unit_test(commands SOURCES test_folder.cpp test_recent.cpp
  ${CMAKE_SOURCE_DIR}/src/commands/folder.cpp ${CMAKE_SOURCE_DIR}/src/commands/recent.cpp
  ${CMAKE_SOURCE_DIR}/src/commands/page_records.cpp
  LIBS vlmt_storage PkgConfig::ICU)
