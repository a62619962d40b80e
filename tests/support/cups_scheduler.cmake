# A private CUPS scheduler for tests that need a real spooler (tests/support/cups_scheduler.h).
add_library(nv_test_cups STATIC ${CMAKE_CURRENT_LIST_DIR}/cups_scheduler.h ${CMAKE_CURRENT_LIST_DIR}/cups_scheduler.cpp)
target_include_directories(nv_test_cups PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(nv_test_cups PUBLIC Qt6::Core Qt6::Network Cups::Cups)
nv_target_warnings(nv_test_cups)
