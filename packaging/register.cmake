# Run by `cmake --install`: refreshes the desktop database of the prefix and,
# for an install into the user's own home, makes the program the handler of
# norvsuite: links. Missing tools only leave a note.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

find_program(NORV_UDD update-desktop-database)
if(NORV_UDD)
  execute_process(COMMAND ${NORV_UDD} -q "${NORV_APPLICATIONS}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "update-desktop-database ${NORV_APPLICATIONS} failed (${rc})")
  endif()
else()
  message(STATUS "update-desktop-database not found: the desktop database was not refreshed")
endif()

file(REAL_PATH "$ENV{HOME}" home)
file(REAL_PATH "${CMAKE_INSTALL_PREFIX}" prefix)
string(FIND "${prefix}/" "${home}/" at)
if(NOT "$ENV{HOME}" STREQUAL "" AND at EQUAL 0)
  find_program(NORV_XDG_MIME xdg-mime)
  if(NORV_XDG_MIME)
    execute_process(COMMAND ${NORV_XDG_MIME} default digital.norv.suite.desktop x-scheme-handler/norvsuite
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(WARNING "xdg-mime could not register the norvsuite: handler (${rc})")
    endif()
  else()
    message(STATUS "xdg-mime not found (apt-get install xdg-utils): norvsuite: links are not registered")
  endif()
endif()
