# Installs sealdex as a desktop program. The program finds its templates,
# manual and line-information file beside its own file, so everything it
# reads lies in one folder, with links in bin/ for the command line:
#
#   PREFIX/lib/sealdex/      sealdex, leavenote, sealdex.RLI, Templates/, Manual/
#   PREFIX/bin/              sealdex, leavenote -> ../lib/sealdex/...
#   PREFIX/share/applications/sealdex.desktop, the icon, the man pages
#
# The links work because the program asks the system for the file it was
# started from (/proc/self/exe), which is the real file behind the link.

set(SEALDEX_APP_DIR lib/sealdex)

install(TARGETS sealdex leavenote RUNTIME DESTINATION ${SEALDEX_APP_DIR})
set(SEALDEX_LINKED_PROGRAMS sealdex leavenote)
install(FILES ${CMAKE_BINARY_DIR}/sealdex.RLI ${CMAKE_BINARY_DIR}/leavenote.RLI
        DESTINATION ${SEALDEX_APP_DIR} OPTIONAL)
# Templates/ as the build assembled it: each template folder with its own
# copy of the shared decoder, and no folder of shared files among them.
install(DIRECTORY ${CMAKE_BINARY_DIR}/Templates/ DESTINATION ${SEALDEX_APP_DIR}/Templates)
install(DIRECTORY ${CMAKE_BINARY_DIR}/Manual/ DESTINATION ${SEALDEX_APP_DIR}/Manual)

# Relative links, so that a staged install (DESTDIR) or a moved prefix keeps
# working.
foreach(program IN LISTS SEALDEX_LINKED_PROGRAMS)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"../${SEALDEX_APP_DIR}/${program}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ../${SEALDEX_APP_DIR}/${program}\")
  ")
endforeach()

# The desktop entry names the program by its full path under the prefix, so
# that the menu finds it even where bin/ is not on the desktop's PATH (the
# command quoted when the path holds a blank).
install(CODE "
  set(SEALDEX_TRYEXEC \"\${CMAKE_INSTALL_PREFIX}/bin/sealdex\")
  set(SEALDEX_EXEC \"\${SEALDEX_TRYEXEC}\")
  if(SEALDEX_EXEC MATCHES \"[ \\t]\")
    set(SEALDEX_EXEC \"\\\"\${SEALDEX_EXEC}\\\"\")
  endif()
  configure_file(\"${CMAKE_SOURCE_DIR}/dist/sealdex.desktop.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/sealdex.desktop\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/sealdex.desktop\")
")
foreach(size 16 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/src/wizard/pictures/sealdex-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME sealdex.png)
endforeach()
set(SEALDEX_VERSION ${PROJECT_VERSION})
# The man pages name the project's version.
foreach(page sealdex leavenote)
  configure_file(${CMAKE_SOURCE_DIR}/dist/${page}.1.in ${CMAKE_BINARY_DIR}/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${page}.1 DESTINATION share/man/man1)
endforeach()
