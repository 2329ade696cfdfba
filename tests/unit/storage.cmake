vlmt_unit_test(doc SOURCES test_doc.cpp LIBS vlmt_storage)
vlmt_unit_test(settings SOURCES test_settings.cpp LIBS vlmt_storage)
vlmt_unit_test(recovery SOURCES test_recovery.cpp LIBS vlmt_storage)
vlmt_unit_test(records SOURCES test_records.cpp LIBS vlmt_storage)
# The argument readers are compiled in directly: the rest of the commands library links the window shell.
vlmt_unit_test(args SOURCES test_args.cpp ${CMAKE_SOURCE_DIR}/src/commands/args.cpp LIBS vlmt_storage)
