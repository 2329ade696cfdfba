vlmt_unit_test(doc SOURCES test_doc.cpp LIBS vlmt_storage)
vlmt_unit_test(settings SOURCES test_settings.cpp LIBS vlmt_storage)
vlmt_unit_test(recovery SOURCES test_recovery.cpp LIBS vlmt_storage)
# The page's records (commands/page_records.cpp) are compiled in directly, like the argument readers below.
vlmt_unit_test(records SOURCES test_records.cpp ${CMAKE_SOURCE_DIR}/src/commands/page_records.cpp LIBS vlmt_storage)
# The argument readers are compiled in directly: the rest of the commands library links the window shell.
vlmt_unit_test(args SOURCES test_args.cpp ${CMAKE_SOURCE_DIR}/src/commands/args.cpp
  ${CMAKE_SOURCE_DIR}/src/commands/page_records.cpp LIBS vlmt_storage)
# The read-only and full file-system cases mount a tmpfs, which needs root; in a user and mount namespace of
# their own they run for any user. Here a skip is a failure: these cases must run somewhere.
find_program(UNSHARE unshare REQUIRED)
add_test(NAME DocWriteAtomic.FileSystemsInNamespace
  COMMAND ${UNSHARE} -rm $<TARGET_FILE:test_doc>
    --gtest_filter=DocWriteAtomic.ReadOnlyFileSystem:DocWriteAtomic.FullFileSystem)
set_tests_properties(DocWriteAtomic.FileSystemsInNamespace PROPERTIES LABELS unit
  FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
