# Assembles the Templates folder from the source tree's templates folder:
#
#   cmake -DSOURCE=<templates> -DDEST=<Templates> -P CopyTemplates.cmake
#
# Every entry of SOURCE but the folder "common" is copied as it is, and the
# files of "common" (the one decoder that every template runs) are copied
# into each template folder. A template folder thus stays self-contained
# wherever it is installed and wherever the lock copies it, while the source
# keeps a single copy of the shared files. "common" itself never reaches
# DEST, so the wizard and the lock, which take every entry there for a
# template, never offer it.
cmake_minimum_required(VERSION 3.20)

if(NOT SOURCE OR NOT DEST)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<templates> -DDEST=<Templates> -P CopyTemplates.cmake")
endif()
get_filename_component(SOURCE "${SOURCE}" ABSOLUTE)
get_filename_component(DEST "${DEST}" ABSOLUTE)

set(shared_dir "${SOURCE}/common")
file(GLOB shared_files LIST_DIRECTORIES false "${shared_dir}/*")
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE}" "${SOURCE}/*")
list(SORT entries)

file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
foreach(entry IN LISTS entries)
  if(entry STREQUAL "common")
    continue()
  endif()
  if(NOT IS_DIRECTORY "${SOURCE}/${entry}")
    file(COPY "${SOURCE}/${entry}" DESTINATION "${DEST}")
    continue()
  endif()
  # A template's own copy of a shared file would silently part from the one
  # source again: refuse it.
  foreach(shared IN LISTS shared_files)
    get_filename_component(name "${shared}" NAME)
    if(EXISTS "${SOURCE}/${entry}/${name}")
      message(FATAL_ERROR "templates/${entry}/${name} duplicates templates/common/${name}; "
                          "remove it, the build copies the shared file into every template")
    endif()
  endforeach()
  file(COPY "${SOURCE}/${entry}" DESTINATION "${DEST}")
  if(shared_files)
    file(COPY ${shared_files} DESTINATION "${DEST}/${entry}")
  endif()
endforeach()
