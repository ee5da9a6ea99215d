# the image inspection programs and their own reading of an image
add_library(inspect STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/inspect_image.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/inspect_walk.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/inspect_path.cpp)
target_include_directories(inspect PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(inspect PUBLIC fat)

add_executable(dvol_fsck dvol_fsck.cpp)
target_link_libraries(dvol_fsck PRIVATE inspect)
add_executable(dvol_info dvol_info.cpp)
target_link_libraries(dvol_info PRIVATE inspect)
install(TARGETS dvol_fsck dvol_info RUNTIME DESTINATION bin)
