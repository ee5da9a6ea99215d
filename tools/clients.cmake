# The frame shared by the six client tools. It leaves the choice of the
# channel's build to each program, so that a test build of a tool can bring
# a pause of its own.
add_library(client_frame STATIC ${CMAKE_CURRENT_LIST_DIR}/client.cpp)
target_include_directories(client_frame PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(client_frame PUBLIC errore)

# the list is seen from tests/tools too, which builds each tool a second time
set(DVOL_CLIENT_TOOLS dvol_mkdir dvol_mkfile dvol_ls dvol_append dvol_read dvol_cp
    CACHE INTERNAL "the client tools")
foreach(tool ${DVOL_CLIENT_TOOLS})
  add_executable(${tool} ${CMAKE_CURRENT_LIST_DIR}/${tool}.cpp)
  # the installed tools pause for real between connect attempts
  target_link_libraries(${tool} PRIVATE client_frame channel)
endforeach()
install(TARGETS ${DVOL_CLIENT_TOOLS} RUNTIME DESTINATION bin)
