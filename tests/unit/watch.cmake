vlmt_unit_test(watch SOURCES watch_service_test.cpp watch_list_test.cpp LIBS vlmt_watch)
