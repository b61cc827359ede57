# Builds the Debian package from the build tree and checks it with the
# distribution's own tools: lintian, appstreamcli and desktop-file-validate.
#   cmake -DCPACK=cpack -DBUILD_DIR=build -DWORK=dir -P package_check.cmake
cmake_policy(SET CMP0057 NEW)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

foreach(tool lintian appstreamcli desktop-file-validate dpkg-deb)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(FATAL_ERROR "${tool} is missing: scripts/install-deps installs it")
  endif()
endforeach()

run(cpack "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}")
string(REGEX MATCH "package: ([^\n]*\\.deb) generated" m "${out}")
set(deb "${CMAKE_MATCH_1}")
if(NOT EXISTS "${deb}")
  message(FATAL_ERROR "cpack named no package:\n${out}")
endif()
message(STATUS "package: ${deb}")

# Every tag lintian has, info included. Each left here is explained where
# it is allowed.
set(allowed_tags)
execute_process(COMMAND lintian --fail-on error,warning --display-info --tag-display-limit 0 "${deb}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "lintian (${rc}):\n${out}${err}")
string(REGEX MATCHALL "(^|\n)[EWI]: [^\n]*" tags "${out}")
foreach(line IN LISTS tags)
  string(STRIP "${line}" line)
  string(REGEX MATCH "^[EWI]: [^ ]+ [^:]*: ([^ ]+)" m "${line}")
  if(NOT CMAKE_MATCH_1 IN_LIST allowed_tags)
    list(APPEND unexplained "${line}")
  endif()
endforeach()
if(unexplained OR NOT rc EQUAL 0)
  list(JOIN unexplained "\n" unexplained)
  message(FATAL_ERROR "lintian finds (${rc}):\n${unexplained}")
endif()

# No maintainer scripts: the only library is the program's private module.
run(control dpkg-deb --info "${deb}")
if(out MATCHES "postinst|postrm|preinst|prerm")
  message(FATAL_ERROR "the package has maintainer scripts:\n${out}")
endif()

run(unpack dpkg-deb -x "${deb}" "${WORK}/root")
run(appstream appstreamcli validate --no-net "${WORK}/root/usr/share/metainfo/digital.norv.suite.metainfo.xml")
run(desktop desktop-file-validate "${WORK}/root/usr/share/applications/digital.norv.suite.desktop")
foreach(path usr/share/doc/norv-suite/copyright usr/share/doc/norv-suite/changelog.gz
             usr/share/man/man1/norv-suite.1.gz usr/lib/norv-suite/modules/norv-suite-gtk.so)
  if(NOT EXISTS "${WORK}/root/${path}")
    message(FATAL_ERROR "the package lacks /${path}")
  endif()
endforeach()

# The manual page lists the verbs of the usage text; the changelog's first
# entry is this version.
run(man gzip -dc "${WORK}/root/usr/share/man/man1/norv-suite.1.gz")
foreach(verb scan install update launch sign-in whoami version)
  string(REPLACE "-" "\\-" written "--${verb}")
  string(FIND "${out}" "${written}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page does not list --${verb}:\n${out}")
  endif()
endforeach()
run(version dpkg-deb --field "${deb}" Version)
string(STRIP "${out}" version)
run(changelog gzip -dc "${WORK}/root/usr/share/doc/norv-suite/changelog.gz")
if(NOT out MATCHES "^norv-suite \\(${version}\\) ")
  message(FATAL_ERROR "the changelog does not begin with version ${version}:\n${out}")
endif()
