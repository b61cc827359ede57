# Writes the manual page from the program's own usage text:
#   cmake -DPROGRAM=norv-suite -DVERSION=x.y.z -DOUT=norv-suite.1 -P manpage.cmake
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE usage RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()

# roff: a backslash is written "\e", a minus "\-", and no line may begin
# with a control character.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  # CMake's "^" matches at every search start, so the first line is done apart.
  string(REPLACE "\n." "\n\\&." text "${text}")
  string(REPLACE "\n'" "\n\\&'" text "${text}")
  if(text MATCHES "^[.']")
    string(PREPEND text "\\&")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(STRIP "${usage}" usage)
string(FIND "${usage}" "\n" first_end)
math(EXPR first_end "${first_end} + 1")
string(SUBSTRING "${usage}" ${first_end} -1 verbs)
roff(verbs "${verbs}")

set(page ".TH NORV-SUITE 1 \"\" \"norv-suite ${VERSION}\" \"User Commands\"
.SH NAME
norv-suite \\- desktop hub for Norv's apps
.SH SYNOPSIS
.B norv-suite
[\\fIverb\\fR [\\fIargument\\fR]...]
.SH DESCRIPTION
Without a verb the program opens its window (with \\fB\\-\\-background\\fR it
starts without one). With a verb it does that one thing and prints its
result on standard output, as JSON where the result is a report; a failure
goes to standard error with exit status 1.
.PP
The verbs, as the program's own usage text gives them:
.PP
.nf
${verbs}
.fi
.SH ENVIRONMENT
.TP
.B NORV_LIBRARY_INSTALL_ROOT
the folder that apps are installed into
.TP
.B NORV_LIBRARY_CATALOG
a catalogue file to use in place of the one from the network
.TP
.B NORV_LIBRARY_NO_LIVE
when set, the release feeds are not asked
.SH FILES
.TP
.I ~/.local/share/digital.norv.suite
the data folder: the cached catalogue, the sealed session, downloaded updates
.TP
.I ~/.local/share/Programs/Norv Library Games
the apps, unless the program runs from a folder of the user's own
.TP
.I ~/.config/digital.norv.suite
the update choices
.TP
.I ~/.cache/digital.norv.suite
the window's web cache
.SH EXIT STATUS
0 on success, 1 when the verb failed or its result could not be written.
")
file(WRITE "${OUT}" "${page}")
