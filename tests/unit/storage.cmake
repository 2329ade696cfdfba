vlmt_unit_test(doc SOURCES test_doc.cpp LIBS vlmt_storage)
