# The line-information files of the Windows build's programs (PROGRAM.RLI
# beside PROGRAM.exe), written by makerli, a program of the building machine:
# it is built here for that machine (tools/host), and reads the DWARF that
# the cross linker keeps in the PE file through an ELF copy that objcopy
# makes of it.
include(ExternalProject)

set(SEALDEX_HOST_TOOLS ${CMAKE_BINARY_DIR}/host-tools)
set(SEALDEX_MAKERLI ${SEALDEX_HOST_TOOLS}/makerli)
set(SEALDEX_HOST_LAUNCHER "")
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(SEALDEX_HOST_LAUNCHER -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(makerli_host
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/host
    BINARY_DIR ${SEALDEX_HOST_TOOLS}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release ${SEALDEX_HOST_LAUNCHER}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${SEALDEX_MAKERLI} ${SEALDEX_HOST_TOOLS}/makeico)

find_program(SEALDEX_MINGW_OBJCOPY NAMES ${SEALDEX_MINGW_PREFIX}-objcopy x86_64-w64-mingw32-objcopy
             REQUIRED)

# Writes TARGET's line-information file beside it whenever it is linked anew
# (target TARGET_line_info, part of every build).
function(sealdex_windows_line_info target)
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    set(folder ${CMAKE_BINARY_DIR})
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(dwarf ${CMAKE_CURRENT_BINARY_DIR}/${target}.dwarf)
  add_custom_command(
      OUTPUT ${folder}/${name}.RLI
      COMMAND ${SEALDEX_MINGW_OBJCOPY} -O elf64-x86-64 $<TARGET_FILE:${target}> ${dwarf}
      COMMAND ${SEALDEX_MAKERLI} --source-root ${CMAKE_SOURCE_DIR} --pe $<TARGET_FILE:${target}>
              ${dwarf} ${folder}/${name}.RLI
      COMMAND ${CMAKE_COMMAND} -E rm -f ${dwarf}
      DEPENDS ${target} makerli_host ${SEALDEX_MAKERLI}
      COMMENT "Writing the line-information file of ${target}"
      VERBATIM)
  add_custom_target(${target}_line_info ALL DEPENDS ${folder}/${name}.RLI)
endfunction()

sealdex_windows_line_info(sealdex)
