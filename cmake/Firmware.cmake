# canup_timed_code(<target>)
#   host: the target's own sources count their basic blocks as the time of
#   the board that runs them (bench/blocks); elsewhere nothing. For firmware
#   and for the programs tests write for a board.
option(CANUP_TIMED_CODE "host: timed code counts its basic blocks as board time (bench/blocks)" ON)
function(canup_timed_code target)
  if(CANUP_PLATFORM STREQUAL "host" AND CANUP_TIMED_CODE)
    target_compile_options(${target} PRIVATE -fsanitize-coverage=trace-pc)
    target_link_libraries(${target} PUBLIC bench_block_hook)
  endif()
endfunction()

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
    canup_timed_code(fw_${FW_NAME})
  else()
    add_library(fw_${FW_NAME} OBJECT ${FW_SOURCES})
  endif()
  target_include_directories(fw_${FW_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${FW_INCLUDES})
  target_link_libraries(fw_${FW_NAME} PUBLIC driverlib)
endfunction()

if(CANUP_PLATFORM STREQUAL "arm")
  get_filename_component(CANUP_TOOL_DIR ${CMAKE_CXX_COMPILER} DIRECTORY)
  find_program(CANUP_SIZE arm-none-eabi-size HINTS ${CANUP_TOOL_DIR} REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)

  # imagestamp, the PC tool that fills in an image's CRC header, built with
  # the host's compiler (this build's compiler makes code for the chip).
  set(CANUP_IMAGESTAMP_DIR ${CMAKE_SOURCE_DIR}/host/imagestamp)
  find_program(CANUP_HOST_CXX NAMES c++ g++ clang++ DOC "host C++ compiler for the build's own tools")
  if(NOT EXISTS ${CANUP_IMAGESTAMP_DIR}/imagestamp.cpp)
    message(WARNING "host/imagestamp is not there: images at 0x1000 are built with their CRC header not filled in")
  elseif(NOT CANUP_HOST_CXX)
    message(WARNING "no host C++ compiler for imagestamp: images at 0x1000 are built with their CRC header not filled in")
  else()
    file(GLOB CANUP_IMAGESTAMP_SOURCES CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/host/imagefile/*.cpp ${CANUP_IMAGESTAMP_DIR}/*.cpp)
    file(GLOB CANUP_IMAGESTAMP_HEADERS CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/host/imagefile/*.h ${CANUP_IMAGESTAMP_DIR}/*.h)
    set(CANUP_IMAGESTAMP ${CMAKE_BINARY_DIR}/tools/imagestamp)
  endif()
endif()

# The host tool imagestamp (arm only), once per build tree; nothing when its
# sources or a host compiler are missing.
function(canup_imagestamp_tool)
  if(NOT CANUP_IMAGESTAMP OR TARGET imagestamp_tool)
    return()
  endif()
  add_custom_command(OUTPUT ${CANUP_IMAGESTAMP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools
    COMMAND ${CANUP_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -Werror
      ${CANUP_IMAGESTAMP_SOURCES} -o ${CANUP_IMAGESTAMP}
    DEPENDS ${CANUP_IMAGESTAMP_SOURCES} ${CANUP_IMAGESTAMP_HEADERS}
    COMMENT "Building the host tool imagestamp"
    VERBATIM)
  add_custom_target(imagestamp_tool DEPENDS ${CANUP_IMAGESTAMP})
endfunction()

# Flashable images for the real chip (arm only). Every product lands in
# ${CMAKE_BINARY_DIR}/images: <program>.elf, .bin, .hex, .map and .size.
#
# canup_firmware_image(NAME <image> [PROGRAM <program>] LINKER_SCRIPT <file>
#                      SOURCES <files...> BASE <address> [VECTOR_TABLE <symbol>]
#                      [HEADER] [VECTORS <n>=<handler>...])
#   Links fw_<program> (PROGRAM defaults to NAME, so one program can make
#   several images) and the start-up SOURCES into the executable <image>_elf
#   (-nostartfiles, --gc-sections, newlib-nano for what the compiler calls,
#   such as memcpy), then adds its image outputs as below.
function(canup_firmware_image)
  cmake_parse_arguments(IMG "HEADER" "NAME;PROGRAM;LINKER_SCRIPT;BASE;VECTOR_TABLE" "SOURCES;VECTORS" ${ARGN})
  if(NOT IMG_PROGRAM)
    set(IMG_PROGRAM ${IMG_NAME})
  endif()
  add_executable(${IMG_NAME}_elf ${IMG_SOURCES})
  target_link_libraries(${IMG_NAME}_elf PRIVATE fw_${IMG_PROGRAM})
  target_link_options(${IMG_NAME}_elf PRIVATE
    -nostartfiles --specs=nano.specs -Wl,--gc-sections -T ${IMG_LINKER_SCRIPT})
  set_target_properties(${IMG_NAME}_elf PROPERTIES OUTPUT_NAME ${IMG_NAME} SUFFIX .elf)
  set(table)
  if(IMG_VECTOR_TABLE)
    set(table VECTOR_TABLE ${IMG_VECTOR_TABLE})
  endif()
  set(header)
  if(IMG_HEADER)
    set(header HEADER)
  endif()
  canup_image_outputs(NAME ${IMG_NAME} TARGET ${IMG_NAME}_elf LINKER_SCRIPT ${IMG_LINKER_SCRIPT}
    BASE ${IMG_BASE} ${table} ${header} VECTORS ${IMG_VECTORS})
endfunction()

# canup_image_outputs(NAME <program> TARGET <executable> LINKER_SCRIPT <file>
#                     BASE <address> [VECTOR_TABLE <symbol>] [VECTORS <n>=<handler>...]
#                     [HEADER [SELECT_CODE <code>]]
#                     [STACK_ENTRIES <function>... STACK_SYMBOL <symbol>
#                      [STACK_OBJECTS <library>...] [STACK_MARGIN <bytes>]
#                      [STACK_INDIRECT <bytes>]])
#   For an executable linked with LINKER_SCRIPT, whoever defined it: puts it in
#   the images folder as <program>.elf with a map file, relinks it when any
#   linker script of target/ changes (they include one another), and builds
#   with everything else the raw binary, the size report and the check of
#   scripts/check-images.sh (vector table at BASE, stack pointer, reset vector,
#   each <n>=<handler>). A failed check fails the build. Every image also
#   gets an Intel HEX file, <program>.hex.
#   HEADER: the image reserves the image CRC header at word 155 (start-up
#   source target/startup/image_header.cpp). The linker's output goes to
#   images/linked/; images/<program>.elf is its copy with the header filled
#   in by imagestamp, and the .bin and .hex are made from that. The check
#   then also verifies the header: length = the .bin's size, CRC correct (or,
#   when imagestamp could not be built, both still 0xFFFFFFFF). With
#   SELECT_CODE, the select code tag at word 159 must hold that code.
#   With STACK_ENTRIES, the STACK_OBJECTS libraries are compiled with their
#   call graphs and scripts/check-stack.py checks that the deepest call chain
#   from each entry, plus STACK_MARGIN (default 32) for an exception entry,
#   fits the size of STACK_SYMBOL; STACK_INDIRECT is what each indirect call
#   (the ROM's routines) may take. Functions without a call graph are sized
#   from the image's disassembly.
function(canup_image_outputs)
  cmake_parse_arguments(IMG "HEADER" "NAME;TARGET;LINKER_SCRIPT;BASE;VECTOR_TABLE;STACK_SYMBOL;STACK_MARGIN;STACK_INDIRECT;SELECT_CODE"
    "VECTORS;STACK_ENTRIES;STACK_OBJECTS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/images)
  set(bin ${dir}/${IMG_NAME}.bin)
  set(hex ${dir}/${IMG_NAME}.hex)
  set(map ${dir}/${IMG_NAME}.map)
  set(size ${dir}/${IMG_NAME}.size)
  set(stamp ${dir}/${IMG_NAME}.checked)
  file(GLOB scripts ${CMAKE_SOURCE_DIR}/target/*.ld)
  if(IMG_HEADER)
    set(link_dir ${dir}/linked)
    set(elf ${dir}/${IMG_NAME}.elf)
  else()
    set(link_dir ${dir})
    set(elf $<TARGET_FILE:${IMG_TARGET}>)
  endif()
  set_target_properties(${IMG_TARGET} PROPERTIES
    OUTPUT_NAME ${IMG_NAME} SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${link_dir}
    ADDITIONAL_CLEAN_FILES ${map})
  set_property(TARGET ${IMG_TARGET} APPEND PROPERTY LINK_DEPENDS ${scripts})
  get_filename_component(script_dir ${IMG_LINKER_SCRIPT} DIRECTORY)
  target_link_options(${IMG_TARGET} PRIVATE -L${script_dir} -Wl,-Map=${map})

  set(table)
  if(IMG_VECTOR_TABLE)
    set(table --table ${IMG_VECTOR_TABLE})
  endif()
  set(header_check)
  if(IMG_HEADER)
    canup_imagestamp_tool()
    if(CANUP_IMAGESTAMP)
      set(fill COMMAND ${CANUP_IMAGESTAMP} ${elf})
      set(fill_depends ${CANUP_IMAGESTAMP} imagestamp_tool)
      set(header_check --header stamped)
      set(fill_comment "Filling in the CRC header of ${IMG_NAME}.elf")
    else()
      set(fill COMMAND ${CMAKE_COMMAND} -E echo
        "imagestamp not built: the CRC header of ${IMG_NAME}.elf is left not filled in")
      set(fill_depends)
      set(header_check --header reserved)
      set(fill_comment "Copying ${IMG_NAME}.elf (imagestamp not built: CRC header not filled in)")
    endif()
    if(DEFINED IMG_SELECT_CODE)
      list(APPEND header_check --select-code ${IMG_SELECT_CODE})
    endif()
    add_custom_command(OUTPUT ${elf}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${IMG_TARGET}> ${elf}
      ${fill}
      DEPENDS ${IMG_TARGET} ${fill_depends}
      COMMENT "${fill_comment}"
      VERBATIM)
    set(elf_depends ${elf})
  else()
    set(elf_depends ${IMG_TARGET})
  endif()
  add_custom_command(OUTPUT ${bin} ${hex} ${size}
    COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${bin}
    COMMAND ${CMAKE_OBJCOPY} -O ihex ${elf} ${hex}
    COMMAND ${CANUP_SIZE} ${elf} > ${size}
    COMMAND ${CMAKE_COMMAND} -E cat ${size}
    DEPENDS ${elf_depends}
    COMMENT "Image ${IMG_NAME}.bin, .hex and its size report"
    VERBATIM)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E env NM=${CMAKE_NM} OBJDUMP=${CMAKE_OBJDUMP} OBJCOPY=${CMAKE_OBJCOPY}
      PYTHON=${Python3_EXECUTABLE}
      bash ${CMAKE_SOURCE_DIR}/scripts/check-images.sh ${table} ${header_check} ${elf} ${IMG_BASE} ${IMG_VECTORS}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${elf_depends} ${bin} ${CMAKE_SOURCE_DIR}/scripts/check-images.sh
    COMMENT "Checking the vector table of ${IMG_NAME}.elf"
    VERBATIM)
  set(outputs ${bin} ${hex} ${size} ${stamp})

  if(IMG_STACK_ENTRIES)
    if(NOT IMG_STACK_SYMBOL)
      message(FATAL_ERROR "canup_image_outputs(${IMG_NAME}): STACK_ENTRIES needs STACK_SYMBOL")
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
    add_custom_command(OUTPUT ${stack_stamp}
      COMMAND ${CMAKE_COMMAND} -E env OBJDUMP=${CMAKE_OBJDUMP}
        ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-stack.py --elf ${elf}
        --stack-symbol ${IMG_STACK_SYMBOL} --margin ${IMG_STACK_MARGIN} ${indirect}
        --entry ${IMG_STACK_ENTRIES} -- ${objects}
      COMMAND ${CMAKE_COMMAND} -E touch ${stack_stamp}
      DEPENDS ${elf_depends} ${CMAKE_SOURCE_DIR}/scripts/check-stack.py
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
