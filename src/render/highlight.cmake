vlmt_library(vlmt_highlight SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/highlight.cpp LIBS Threads::Threads)
