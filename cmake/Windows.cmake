# The Windows build's programs, included by CMakeLists.txt in place of the
# Linux selection. The rooms above src/platform are the same source; what
# talks to the system is the *Win.cc counterpart of each platform file, and
# what exists only on Linux (Qt, libjpeg, the ELF image, the .S files) is
# left out here. The wizard window is not part of this build yet: sealdex
# without arguments says so.

# Unicode everywhere: every path and text crosses to the system as UTF-16.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

file(GLOB SEALDEX_CORE_SOURCES CONFIGURE_DEPENDS
     src/platform/*.cc src/base/*.cc src/opener/*.cc src/shell/*.cc src/lock/*.cc
     src/crash/*.cc)
# Platform files with a Windows counterpart (NameWin.cc) give way to it;
# the Linux-only ones go altogether.
foreach(source ${SEALDEX_CORE_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  if(EXISTS ${CMAKE_SOURCE_DIR}/src/platform/${name}Win.cc AND NOT name MATCHES "Win$")
    list(REMOVE_ITEM SEALDEX_CORE_SOURCES ${source})
  endif()
endforeach()
list(FILTER SEALDEX_CORE_SOURCES EXCLUDE REGEX
     "/platform/(Jpeg|QtMessageBox|WindowHints|Image|FrameInfo|Signals|Mail)\\.cc$")
list(FILTER SEALDEX_CORE_SOURCES EXCLUDE REGEX "/shell/(SealdexMain|Application|NoDisplayWatch)\\.cc$")
# The crash reporter's Windows counterparts (the PE image, the vectored
# handler, the unwind, the dialog) replace these Linux pieces.
list(FILTER SEALDEX_CORE_SOURCES EXCLUDE REGEX
     "/crash/(ErrorDialog|ExceptionReport|ImportHookElf|StackCapture|SystemExceptions|RaiseHook|CallFrameInfo)\\.cc$")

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
target_link_libraries(sealdex_core PUBLIC shell32 ole32 advapi32 user32 gdi32 bcrypt)
target_link_libraries(sealdex_core PRIVATE sealdex_argon2)

# sealdex is a console program, so that batch mode writes its messages where
# it was started and a script waits for it (the wizard's window, a later
# addition, may change that).
add_executable(sealdex src/shell/SealdexMain.cc)
target_link_libraries(sealdex PRIVATE sealdex_core)
set_target_properties(sealdex PROPERTIES OUTPUT_NAME sealdex)

add_executable(leavenote src/leavenote/Leavenote.cc src/leavenote/LeavenoteMainWin.cc)
target_link_libraries(leavenote PRIVATE sealdex_core)
# Leavenote shows only its question: no console window.
target_link_options(leavenote PRIVATE -mwindows)

# sealdex.RLI beside sealdex.exe.
include(cmake/WindowsLineInfo.cmake)
