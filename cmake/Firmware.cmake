# Firmware programs build for two machines from one source list.
#
# canup_firmware(NAME <program> SOURCES <files...> [INCLUDES <dirs...>])
#   host: static library fw_<program>; the program's main is renamed
#         <program>_main so that a test or bench runner can start it.
#   arm:  object library fw_<program> built with the target flags.
function(canup_firmware)
  cmake_parse_arguments(FW "" "NAME" "SOURCES;INCLUDES" ${ARGN})
  if(CANUP_PLATFORM STREQUAL "host")
    add_library(fw_${FW_NAME} STATIC ${FW_SOURCES})
    target_compile_definitions(fw_${FW_NAME} PRIVATE main=${FW_NAME}_main)
  else()
    add_library(fw_${FW_NAME} OBJECT ${FW_SOURCES})
  endif()
  target_include_directories(fw_${FW_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${FW_INCLUDES})
  target_link_libraries(fw_${FW_NAME} PUBLIC driverlib)
endfunction()
