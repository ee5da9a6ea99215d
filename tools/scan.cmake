# the image inspection programs and their own reading of an image
add_library(scan STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/scan_image.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/scan_walk.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/scan_path.cpp)
target_include_directories(scan PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(scan PUBLIC fat)

add_executable(dvol_fsck dvol_fsck.cpp)
target_link_libraries(dvol_fsck PRIVATE scan)
add_executable(dvol_info dvol_info.cpp)
target_link_libraries(dvol_info PRIVATE scan)
install(TARGETS dvol_fsck dvol_info RUNTIME DESTINATION bin)
