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
#                     BASE <address> [VECTOR_TABLE <symbol>] [VECTORS <n>=<handler>...]
#                     [STACK_ENTRIES <function>... STACK_SYMBOL <symbol>
#                      STACK_OBJECTS <library>... [STACK_MARGIN <bytes>]
#                      [STACK_INDIRECT <bytes>]])
#   For an executable linked with LINKER_SCRIPT, whoever defined it: puts it in
#   the images folder as <program>.elf with a map file, relinks it when any
#   linker script of target/ changes (they include one another), and builds
#   with everything else the raw binary, the size report and the check of
#   scripts/check-images.sh (vector table at BASE, stack pointer, reset vector,
#   each <n>=<handler>). A failed check fails the build.
#   With STACK_ENTRIES, the STACK_OBJECTS libraries are compiled with their
#   call graphs and scripts/check-stack.py checks that the deepest call chain
#   from each entry, plus STACK_MARGIN (default 32) for an exception entry,
#   fits the size of STACK_SYMBOL; STACK_INDIRECT is what each indirect call
#   (the ROM's routines) may take. Functions without a call graph are sized
#   from the image's disassembly.
function(canup_image_outputs)
  cmake_parse_arguments(IMG "" "NAME;TARGET;LINKER_SCRIPT;BASE;VECTOR_TABLE;STACK_SYMBOL;STACK_MARGIN;STACK_INDIRECT"
    "VECTORS;STACK_ENTRIES;STACK_OBJECTS" ${ARGN})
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
  set(outputs ${bin} ${size} ${stamp})

  if(IMG_STACK_ENTRIES)
    if(NOT IMG_STACK_SYMBOL OR NOT IMG_STACK_OBJECTS)
      message(FATAL_ERROR "canup_image_outputs(${IMG_NAME}): STACK_ENTRIES needs STACK_SYMBOL and STACK_OBJECTS")
    endif()
    if(NOT DEFINED IMG_STACK_MARGIN)
      set(IMG_STACK_MARGIN 32)
    endif()
    set(indirect)
    if(DEFINED IMG_STACK_INDIRECT)
      set(indirect --indirect ${IMG_STACK_INDIRECT})
    endif()
    set(objects)
    foreach(library ${IMG_STACK_OBJECTS})
      # The call graph files (.ci) and stack usage tables (.su) land next to
      # the objects; the code itself does not change.
      target_compile_options(${library} PRIVATE -fstack-usage -fcallgraph-info=su)
      list(APPEND objects $<TARGET_OBJECTS:${library}>)
    endforeach()
    set(stack_stamp ${dir}/${IMG_NAME}.stack)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_custom_command(OUTPUT ${stack_stamp}
      COMMAND ${CMAKE_COMMAND} -E env OBJDUMP=${CMAKE_OBJDUMP}
        ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-stack.py --elf ${elf}
        --stack-symbol ${IMG_STACK_SYMBOL} --margin ${IMG_STACK_MARGIN} ${indirect}
        --entry ${IMG_STACK_ENTRIES} -- ${objects}
      COMMAND ${CMAKE_COMMAND} -E touch ${stack_stamp}
      DEPENDS ${IMG_TARGET} ${CMAKE_SOURCE_DIR}/scripts/check-stack.py
      COMMENT "Checking the stack depth of ${IMG_NAME}.elf"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    list(APPEND outputs ${stack_stamp})
  endif()

  add_custom_target(${IMG_NAME}_image ALL DEPENDS ${outputs})
  if(TARGET check_images)
    add_dependencies(check_images ${IMG_NAME}_image)
  endif()
endfunction()
