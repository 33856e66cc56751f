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

if(CANUP_PLATFORM STREQUAL "arm")
  get_filename_component(CANUP_TOOL_DIR ${CMAKE_CXX_COMPILER} DIRECTORY)
  find_program(CANUP_SIZE arm-none-eabi-size HINTS ${CANUP_TOOL_DIR} REQUIRED)
endif()

# Flashable images for the real chip (arm only). Every product lands in
# ${CMAKE_BINARY_DIR}/images: <program>.elf, .bin, .map and .size.
#
# canup_firmware_image(NAME <program> LINKER_SCRIPT <file> SOURCES <files...>
#                      BASE <address> [VECTOR_TABLE <symbol>] [VECTORS <n>=<handler>...])
#   Links fw_<program> and the start-up SOURCES into the executable
#   <program>_elf (-nostartfiles, --gc-sections, newlib-nano for what the
#   compiler calls, such as memcpy), then adds its image outputs as below.
function(canup_firmware_image)
  cmake_parse_arguments(IMG "" "NAME;LINKER_SCRIPT;BASE;VECTOR_TABLE" "SOURCES;VECTORS" ${ARGN})
  add_executable(${IMG_NAME}_elf ${IMG_SOURCES})
  target_link_libraries(${IMG_NAME}_elf PRIVATE fw_${IMG_NAME})
  target_link_options(${IMG_NAME}_elf PRIVATE
    -nostartfiles --specs=nano.specs -Wl,--gc-sections -T ${IMG_LINKER_SCRIPT})
  set_target_properties(${IMG_NAME}_elf PROPERTIES OUTPUT_NAME ${IMG_NAME} SUFFIX .elf)
  set(table)
  if(IMG_VECTOR_TABLE)
    set(table VECTOR_TABLE ${IMG_VECTOR_TABLE})
  endif()
  canup_image_outputs(NAME ${IMG_NAME} TARGET ${IMG_NAME}_elf LINKER_SCRIPT ${IMG_LINKER_SCRIPT}
    BASE ${IMG_BASE} ${table} VECTORS ${IMG_VECTORS})
endfunction()

# canup_image_outputs(NAME <program> TARGET <executable> LINKER_SCRIPT <file>
#                     BASE <address> [VECTOR_TABLE <symbol>] [VECTORS <n>=<handler>...])
#   For an executable linked with LINKER_SCRIPT, whoever defined it: puts it in
#   the images folder as <program>.elf with a map file, relinks it when any
#   linker script of target/ changes (they include one another), and builds
#   with everything else the raw binary, the size report and the check of
#   scripts/check-images.sh (vector table at BASE, stack pointer, reset vector,
#   each <n>=<handler>). A failed check fails the build.
function(canup_image_outputs)
  cmake_parse_arguments(IMG "" "NAME;TARGET;LINKER_SCRIPT;BASE;VECTOR_TABLE" "VECTORS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/images)
  set(elf $<TARGET_FILE:${IMG_TARGET}>)
  set(bin ${dir}/${IMG_NAME}.bin)
  set(map ${dir}/${IMG_NAME}.map)
  set(size ${dir}/${IMG_NAME}.size)
  set(stamp ${dir}/${IMG_NAME}.checked)
  file(GLOB scripts ${CMAKE_SOURCE_DIR}/target/*.ld)
  set_target_properties(${IMG_TARGET} PROPERTIES
    OUTPUT_NAME ${IMG_NAME} SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    ADDITIONAL_CLEAN_FILES ${map})
  set_property(TARGET ${IMG_TARGET} APPEND PROPERTY LINK_DEPENDS ${scripts})
  get_filename_component(script_dir ${IMG_LINKER_SCRIPT} DIRECTORY)
  target_link_options(${IMG_TARGET} PRIVATE -L${script_dir} -Wl,-Map=${map})

  set(table)
  if(IMG_VECTOR_TABLE)
    set(table --table ${IMG_VECTOR_TABLE})
  endif()
  add_custom_command(OUTPUT ${bin} ${size}
    COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${bin}
    COMMAND ${CANUP_SIZE} ${elf} > ${size}
    COMMAND ${CMAKE_COMMAND} -E cat ${size}
    DEPENDS ${IMG_TARGET}
    COMMENT "Image ${IMG_NAME}.bin and its size report"
    VERBATIM)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E env NM=${CMAKE_NM} OBJDUMP=${CMAKE_OBJDUMP} OBJCOPY=${CMAKE_OBJCOPY}
      bash ${CMAKE_SOURCE_DIR}/scripts/check-images.sh ${table} ${elf} ${IMG_BASE} ${IMG_VECTORS}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${IMG_TARGET} ${bin} ${CMAKE_SOURCE_DIR}/scripts/check-images.sh
    COMMENT "Checking the vector table of ${IMG_NAME}.elf"
    VERBATIM)
  add_custom_target(${IMG_NAME}_image ALL DEPENDS ${bin} ${size} ${stamp})
  if(TARGET check_images)
    add_dependencies(check_images ${IMG_NAME}_image)
  endif()
endfunction()
