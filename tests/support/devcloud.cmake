# The development cloud fixture: starts the nordvane-devcloud executable that this build produces.
add_library(nv_test_devcloud STATIC ${CMAKE_CURRENT_LIST_DIR}/devcloud.h ${CMAKE_CURRENT_LIST_DIR}/devcloud.cpp)
target_include_directories(nv_test_devcloud PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(nv_test_devcloud PUBLIC Qt6::Core Qt6::Network)
target_compile_definitions(nv_test_devcloud PRIVATE NV_DEVCLOUD_PATH="$<TARGET_FILE:nordvane-devcloud>")
add_dependencies(nv_test_devcloud nordvane-devcloud)
nv_target_warnings(nv_test_devcloud)
