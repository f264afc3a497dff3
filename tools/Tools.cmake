# Build-time tools. Included by the top-level CMakeLists.txt after the sealdex
# target exists.

# makerli writes a program's line-information file (PROGRAM.RLI) from its DWARF.
add_executable(makerli ${CMAKE_CURRENT_LIST_DIR}/MakeRli.cc
    ${CMAKE_SOURCE_DIR}/src/platform/Files.cc ${CMAKE_SOURCE_DIR}/src/platform/TemporaryNames.cc ${CMAKE_SOURCE_DIR}/src/platform/FaultInjection.cc)
target_include_directories(makerli PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(makerli PRIVATE PkgConfig::LIBDW)
set_target_properties(makerli PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# Writes TARGET's line-information file beside it after every link, so that
# the program and its file always match. A new makerli relinks the target too.
function(sealdex_add_line_info target)
  add_dependencies(${target} makerli)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:makerli>)
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND makerli --source-root ${CMAKE_SOURCE_DIR} $<TARGET_FILE:${target}>
      COMMENT "Writing the line-information file of ${target}"
      VERBATIM)
endfunction()

sealdex_add_line_info(sealdex)
# Leavenote's crash reports name its routines too.
sealdex_add_line_info(leavenote)
