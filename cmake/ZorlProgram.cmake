# Programs for the S3CEV40 board on Zorl's drivers: the player's start-up
# conventions, link map and compiler flags, for your own main().
#
#   zorl_add_program(NAME
#                    SOURCES file.cpp...
#                    [SCENARIO file.scn...]
#                    [MEDIA manifest]
#                    [OUTPUT_DIRECTORY dir])
#
# builds NAME.elf (with NAME.bin and NAME.map beside it) in OUTPUT_DIRECTORY
# (default: the current binary directory), linked to run at 0x0c100000 with
# the drivers of firmware/src (only the modules the program uses end up in
# it). Each SCENARIO becomes a test (NAME for NAME.scn, else
# NAME.<scenario>) that runs the image in the simulator as `make test` runs
# the project's own:
#   zorl-sim --headless --strict --scenario FILE [--media MANIFEST | --no-media] NAME.elf
# with the media of MEDIA when the program reads pictures or clips, none
# otherwise. The simulator is found as ZORL_SIM (default: the build of this
# tree, build/bin/zorl-sim); without it the tests are left out.
#
# The image is cross-built: the project must use cmake/arm-none-eabi.cmake as
# its toolchain, set before project(). Two ways in (docs/programs.md):
#   find_package(Zorl REQUIRED PATHS <zorl>/cmake)     ZorlConfig.cmake
#   include(<zorl>/cmake/ZorlProgram.cmake)
# The firmware's own build includes it too.
include_guard(GLOBAL)

get_filename_component(ZORL_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  message(FATAL_ERROR
    "Zorl programs are cross-built for the board's ARM7TDMI: set the toolchain before project(),\n"
    "  set(CMAKE_TOOLCHAIN_FILE ${ZORL_ROOT}/cmake/arm-none-eabi.cmake)\n"
    "or configure with -DCMAKE_TOOLCHAIN_FILE=${ZORL_ROOT}/cmake/arm-none-eabi.cmake "
    "(in a fresh build directory)")
endif()

set(ZORL_LINK_SCRIPT ${ZORL_ROOT}/firmware/link.ld)
set(ZORL_INCLUDE_DIR ${ZORL_ROOT}/firmware/common/include)

# The flags below are the whole story: no build-type flags are added on top
# (an image must be the same whatever CMAKE_BUILD_TYPE says). A program that
# wants others adds them to its own target (target_compile_options), after
# these.
foreach(lang C CXX ASM)
  foreach(cfg DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
    set(CMAKE_${lang}_FLAGS_${cfg} "")
  endforeach()
endforeach()

# The ARM7TDMI runs ARMv4T; the loader enters main in ARM state.
set(ZORL_CPU_FLAGS -mcpu=arm7tdmi -marm)
set(ZORL_CXX_FLAGS
  -std=c++20 ${ZORL_CPU_FLAGS} -O2 -g
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -nostdlib
  -Wall -Wextra -Werror -Wcast-align -Wswitch-enum -Wzero-as-null-pointer-constant)
set(ZORL_ASM_FLAGS ${ZORL_CPU_FLAGS} -g -Wall -Wextra -Werror)
# libgcc supplies the 64-bit division; nothing else comes from the toolchain.
set(ZORL_LINK_FLAGS ${ZORL_CPU_FLAGS} -nostdlib -T${ZORL_LINK_SCRIPT})

find_program(ZORL_SIZE NAMES ${CMAKE_SIZE} arm-none-eabi-size REQUIRED)
find_program(ZORL_OBJCOPY NAMES ${CMAKE_OBJCOPY} arm-none-eabi-objcopy REQUIRED)

# A freestanding ARM program <output_name>.elf linked with link.ld, with
# extra LINK_OPTIONS for the linker, in the current binary directory or
# OUTPUT_DIRECTORY.
function(zorl_image target output_name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "SOURCES;LINK_OPTIONS" ${ARGN})
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    SUFFIX ".elf"
    RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    LINK_DEPENDS ${ZORL_LINK_SCRIPT})
  target_include_directories(${target} PRIVATE ${ZORL_INCLUDE_DIR})
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${ZORL_CXX_FLAGS}> $<$<COMPILE_LANGUAGE:ASM>:${ZORL_ASM_FLAGS}>)
  target_link_options(${target} PRIVATE ${ZORL_LINK_FLAGS} ${ARG_LINK_OPTIONS})
  target_link_libraries(${target} PRIVATE gcc)
endfunction()

# The drivers (firmware/src) as one library, built once per project with the
# same flags as the player. A program takes from it only the modules it
# calls.
function(_zorl_drivers)
  if(TARGET zorl_drivers)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ZORL_ROOT}/firmware/src/*.cpp)
  add_library(zorl_drivers STATIC ${sources})
  target_include_directories(zorl_drivers PUBLIC ${ZORL_INCLUDE_DIR})
  target_compile_options(zorl_drivers PRIVATE ${ZORL_CXX_FLAGS})
  set_target_properties(zorl_drivers PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/zorl)
endfunction()

# The simulator that runs the scenarios: this tree's build by default.
find_program(ZORL_SIM zorl-sim HINTS ${ZORL_ROOT}/build/bin
             DOC "zorl-sim, which runs the programs' scenarios")

function(zorl_add_program name)
  cmake_parse_arguments(ARG "" "MEDIA;OUTPUT_DIRECTORY" "SOURCES;SCENARIO" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zorl_add_program(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "zorl_add_program(${name}): no SOURCES (the file with main, at least)")
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  _zorl_drivers()

  # ZORL_PROGRAM tells the link map that a program without the LCD has no
  # frame buffer. The fatal-error stop (system.cpp, with sys_init) is always
  # linked: the simulator and the debugger watch it, and it reports a stray
  # interrupt or exception through its default handlers.
  zorl_image(${name} ${name}
    SOURCES ${ARG_SOURCES}
    OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    LINK_OPTIONS -Wl,--defsym=ZORL_PROGRAM=1 -Wl,--undefined=_Z10fatalerrorPKc
                 -Wl,-Map=${ARG_OUTPUT_DIRECTORY}/${name}.map)
  # The drivers before libgcc, which they may need.
  target_link_libraries(${name} PRIVATE zorl_drivers gcc)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${ZORL_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${ARG_OUTPUT_DIRECTORY}/${name}.bin
    COMMAND ${ZORL_SIZE} $<TARGET_FILE:${name}>
    BYPRODUCTS ${ARG_OUTPUT_DIRECTORY}/${name}.bin ${ARG_OUTPUT_DIRECTORY}/${name}.map
    VERBATIM)

  set(media --no-media)
  if(ARG_MEDIA)
    get_filename_component(manifest ${ARG_MEDIA} ABSOLUTE)
    set(media --media ${manifest})
    set_target_properties(${name} PROPERTIES ZORL_MEDIA ${manifest})
  endif()
  if(ARG_SCENARIO AND NOT ZORL_SIM)
    message(STATUS "zorl-sim not found (build Zorl first, or pass -DZORL_SIM=...): "
                   "the scenarios of ${name} are not tests")
    return()
  endif()
  foreach(scn ${ARG_SCENARIO})
    get_filename_component(scn ${scn} ABSOLUTE)
    get_filename_component(stem ${scn} NAME_WE)
    set(test ${name}.${stem})
    if(stem STREQUAL name)
      set(test ${name})
    endif()
    # The report (screenshots, serial log, trace, index.html) stays in the
    # build tree, never next to the scenario.
    add_test(NAME ${test}
             COMMAND ${ZORL_SIM} --headless --strict --scenario ${scn} ${media}
                     --report ${CMAKE_CURRENT_BINARY_DIR}/scenarios/${test}
                     $<TARGET_FILE:${name}>)
  endforeach()
endfunction()
