# The Windows build's programs, included by CMakeLists.txt in place of the
# Linux selection. The rooms above src/platform are the same source; what
# talks to the system is the *Win.cc counterpart of each platform file, and
# what exists only on Linux (Qt, libjpeg, the ELF image, the .S files) is
# left out here; the wizard's window is made of the system's own controls.

# Unicode everywhere: every path and text crosses to the system as UTF-16.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

file(GLOB SEALDEX_CORE_SOURCES CONFIGURE_DEPENDS
     src/platform/*.cc src/base/*.cc src/opener/*.cc src/shell/*.cc src/lock/*.cc
     src/crash/*.cc src/wizard/*.cc)
# The wizard: its rules (WizardLogic.cc) as on Linux, its window of the
# system's own controls (MainFrmWin.cc) in place of the Qt one.
list(FILTER SEALDEX_CORE_SOURCES EXCLUDE REGEX "/wizard/MainFrm\\.cc$")
# Platform files with a Windows counterpart (NameWin.cc) give way to it;
# the Linux-only ones go altogether.
foreach(source ${SEALDEX_CORE_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  if(EXISTS ${CMAKE_SOURCE_DIR}/src/platform/${name}Win.cc AND NOT name MATCHES "Win$")
    list(REMOVE_ITEM SEALDEX_CORE_SOURCES ${source})
  endif()
endforeach()
list(FILTER SEALDEX_CORE_SOURCES EXCLUDE REGEX
     "/platform/(Jpeg|QtMessageBox|WindowHints|Image|FrameInfo|Signals|SignalsHandOff|Mail)\\.cc$")
list(FILTER SEALDEX_CORE_SOURCES EXCLUDE REGEX "/shell/(SealdexMain|Application|NoDisplayWatch)\\.cc$")
# The crash reporter's Windows counterparts (the PE image, the vectored
# handler, the unwind, the dialog) replace these Linux pieces.
list(FILTER SEALDEX_CORE_SOURCES EXCLUDE REGEX
     "/crash/(ErrorDialog|ExceptionReport|ImportHookElf|StackCapture|SystemExceptions|CallFrameInfo|FatalReport|CrashReporter|CrashInjection)\\.cc$")

# Argon2id of the strong payload: the reference implementation
# (third_party/argon2), built here; Windows' CNG has no Argon2.
add_library(sealdex_argon2 STATIC
    third_party/argon2/argon2.c third_party/argon2/core.c third_party/argon2/encoding.c
    third_party/argon2/ref.c third_party/argon2/thread.c third_party/argon2/blake2/blake2b.c)
target_include_directories(sealdex_argon2 PUBLIC third_party/argon2)
# Third-party code as it stands: its warnings are not ours to mend.
target_compile_options(sealdex_argon2 PRIVATE -w)
set_target_properties(sealdex_argon2 PROPERTIES COMPILE_WARNING_AS_ERROR OFF)

add_library(sealdex_core STATIC ${SEALDEX_CORE_SOURCES})
target_include_directories(sealdex_core PUBLIC src)
target_compile_definitions(sealdex_core PUBLIC
    SEALDEX_SUPPORT_ADDRESS="${SEALDEX_SUPPORT_ADDRESS}"
    SEALDEX_VERSION="${PROJECT_VERSION}")
# Windows' own libraries only: the shell and registry, message boxes, CNG.
# The wizard's window: common controls, the file dialogs, WIC for its
# pictures.
target_link_libraries(sealdex_core PUBLIC shell32 ole32 advapi32 user32 gdi32 bcrypt
                      comctl32 comdlg32 windowscodecs shlwapi uuid)
target_link_libraries(sealdex_core PRIVATE sealdex_argon2)

# sealdex is a console program, so that batch mode writes its messages where
# it was started and a script waits for it; the wizard lets go of a console
# that the system made for it alone (started from the desktop).
# Its resources: the icon (made by the build from the PNG icons of the
# Linux desktop, by makeico, a program of this machine), the version
# information from project(), the manifest, the wizard's pictures.
enable_language(RC)
set(SEALDEX_PICTURES ${CMAKE_SOURCE_DIR}/src/wizard/pictures)
set(SEALDEX_ICO ${CMAKE_BINARY_DIR}/sealdex.ico)
set(SEALDEX_MAKEICO ${CMAKE_BINARY_DIR}/host-tools/makeico)
set(SEALDEX_ICON_SIZES 16 32 48 64 128 256)
list(TRANSFORM SEALDEX_ICON_SIZES PREPEND ${SEALDEX_PICTURES}/sealdex- OUTPUT_VARIABLE SEALDEX_ICON_PNGS)
list(TRANSFORM SEALDEX_ICON_PNGS APPEND .png)
add_custom_command(OUTPUT ${SEALDEX_ICO}
    COMMAND ${SEALDEX_MAKEICO} ${SEALDEX_ICO} ${SEALDEX_ICON_PNGS}
    DEPENDS makerli_host ${SEALDEX_ICON_PNGS}
    COMMENT "Making sealdex.ico")
configure_file(src/wizard/Sealdex.rc.in ${CMAKE_BINARY_DIR}/Sealdex.rc @ONLY)
file(GLOB SEALDEX_PICTURE_FILES CONFIGURE_DEPENDS ${SEALDEX_PICTURES}/*.jpg ${SEALDEX_PICTURES}/*.png)
set_source_files_properties(${CMAKE_BINARY_DIR}/Sealdex.rc PROPERTIES
    OBJECT_DEPENDS "${SEALDEX_ICO};${SEALDEX_PICTURE_FILES};${CMAKE_SOURCE_DIR}/src/wizard/sealdex.manifest")
add_executable(sealdex src/shell/SealdexMain.cc ${CMAKE_BINARY_DIR}/Sealdex.rc)
target_link_libraries(sealdex PRIVATE sealdex_core)
set_target_properties(sealdex PROPERTIES OUTPUT_NAME sealdex)

add_executable(leavenote src/leavenote/Leavenote.cc src/leavenote/LeavenoteMainWin.cc)
target_link_libraries(leavenote PRIVATE sealdex_core)
# Leavenote shows only its question: no console window.
target_link_options(leavenote PRIVATE -mwindows)

# sealdex.RLI beside sealdex.exe.
include(cmake/WindowsLineInfo.cmake)

# The lock timed inside the process (bench/windows/lock-under-wine.sh).
if(SEALDEX_BENCH)
  add_executable(lock_timer bench/windows/LockTimer.cc)
  target_link_libraries(lock_timer PRIVATE sealdex_core)
  set_target_properties(lock_timer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
