vlmt_unit_test(watch SOURCES test_watch_service.cpp test_watch_list.cpp LIBS vlmt_watch)
