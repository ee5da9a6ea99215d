# The frame shared by the six client tools. It links the channel without its
# pause, so that a test build of a tool can bring a pause of its own.
add_library(client_frame STATIC ${CMAKE_CURRENT_LIST_DIR}/client.cpp)
target_include_directories(client_frame PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(client_frame PUBLIC channel_core)

# the list is seen from tests/tools too, which builds each tool a second time
set(DVOL_CLIENT_TOOLS dvol_mkdir dvol_mkfile dvol_ls dvol_append dvol_read dvol_cp
    CACHE INTERNAL "the client tools")
foreach(tool ${DVOL_CLIENT_TOOLS})
  add_executable(${tool} ${CMAKE_CURRENT_LIST_DIR}/${tool}.cpp)
  # the installed tools pause for real between connect attempts; channel_core
  # comes first so that the pause it calls is found in `channel` after it
  target_link_libraries(${tool} PRIVATE client_frame channel_core channel)
endforeach()
install(TARGETS ${DVOL_CLIENT_TOOLS} RUNTIME DESTINATION bin)
