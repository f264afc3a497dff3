# The Windows build's tests, run under wine (the toolchain file names it as
# the emulator; scripts/test-windows.sh gives each run a fresh wine prefix).
# The platform-independent test files of tests/ are built as they stand;
# tests/windows/ holds what only the Windows platform layer needs.
if(NOT SEALDEX_TESTS)
  return()
endif()
enable_testing()

# GoogleTest from Debian's source (libgtest-dev), built with the cross compiler.
set(SEALDEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source, built for Windows")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${SEALDEX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main)
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  target_compile_options(${target} PRIVATE -w)
endforeach()

set(SEALDEX_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
# The tests run under wine, which sees this machine's root as drive Z:.
add_compile_definitions(SEALDEX_TEST_BUILD_DIR="Z:${CMAKE_BINARY_DIR}"
                        SEALDEX_TEST_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}")

# name: the test program; the rest: its source files.
function(sealdex_windows_test name)
  add_executable(${name} ${ARGN} tests/support/TestSupportWin.cc)
  target_include_directories(${name} PRIVATE tests/support tests/lock)
  target_link_libraries(${name} PRIVATE sealdex_core gtest gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SEALDEX_TEST_DIR})
  add_dependencies(${name} sealdex leavenote)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${SEALDEX_TEST_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
endfunction()

sealdex_windows_test(test_lock
    tests/lock/PayloadTest.cc tests/lock/LockFaultTest.cc tests/lock/SiteLockTest.cc tests/lock/UnlockTest.cc)
# The line-information reader needs the program's image in memory
# (platform/Image.h), which the crash reporter's Windows side provides.
if(EXISTS ${CMAKE_SOURCE_DIR}/src/platform/ImageWin.cc)
  sealdex_windows_test(test_lineinfo tests/lineinfo/LIUtilsTest.cc tests/lineinfo/LIPrgIntTest.cc)
endif()
# The wizard's rules, the same tests as on Linux: no window needed.
sealdex_windows_test(test_wizard_logic tests/wizard/WizardLogicTest.cc)
file(GLOB SEALDEX_WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS tests/windows/*.cc)
sealdex_windows_test(test_platform tests/platform/CryptoTest.cc ${SEALDEX_WINDOWS_TEST_SOURCES})
# The browser stand-in that the opener's tests start.
add_executable(record_args tests/windows/record-args.c)
set_target_properties(record_args PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SEALDEX_TEST_DIR})
add_dependencies(test_platform record_args)

# The crash reporter: its layers in a running program whose own
# line-information file names its routines and lines (test_crash_win), and
# the fatal report of a program that fails for real in each way it can
# (crash_probe, run under wine by tests/crash/win/crash-probe-test.sh, with
# a virtual screen of its own for the error dialog, answered with xdotool).
sealdex_windows_test(test_crash_win tests/crash/win/CrashWinTest.cc)
sealdex_windows_line_info(test_crash_win)
add_executable(crash_probe tests/crash/win/CrashProbeWin.cc)
target_link_libraries(crash_probe PRIVATE sealdex_core)
set_target_properties(crash_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SEALDEX_TEST_DIR})
sealdex_windows_line_info(crash_probe)
add_test(NAME crash_probe
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/win/crash-probe-test.sh
                 ${SEALDEX_TEST_DIR}/crash_probe.exe ${SEALDEX_WINE})
set_tests_properties(crash_probe PROPERTIES TIMEOUT 600)

# The wizard's window under wine, driven with xdotool's keys and clicks on a
# virtual screen of its own at 96, 120 and 144 dots per inch: through the five
# pages to a lock that the Linux build (SEALDEX_LINUX_PROGRAM) verifies.
set(SEALDEX_LINUX_PROGRAM ${CMAKE_SOURCE_DIR}/build/sealdex CACHE FILEPATH
    "The Linux build's sealdex, which checks the pages the Windows wizard locks")
foreach(dpi 96 120 144)
  add_test(NAME wizard_win_${dpi}
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/wizard/win/wizard-win-test.sh
                   $<TARGET_FILE:sealdex> ${SEALDEX_LINUX_PROGRAM} ${dpi} ${SEALDEX_WINE})
  set_tests_properties(wizard_win_${dpi} PROPERTIES TIMEOUT 600)
endforeach()

