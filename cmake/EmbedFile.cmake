# Turns a data file into a C++ source holding its bytes, so built-in
# documents are part of the binary and never read at run time.
#
# As a function:  norv_embed_file(<target> <file> <symbol>)
#   adds a generated source defining `std::string_view <symbol>()` in
#   namespace norv::embedded to <target>.
# As a script:    cmake -DIN=<file> -DOUT=<cpp> -DSYMBOL=<name> -P EmbedFile.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE "${OUT}.new"
    "// Generated from ${IN}; do not edit.\n"
    "#include <string_view>\n"
    "namespace norv::embedded {\n"
    "namespace {\n"
    "constexpr unsigned char data[${size} + 1] = {${bytes}0};\n"
    "}  // namespace\n"
    "std::string_view ${SYMBOL}() { return {reinterpret_cast<const char*>(data), ${size}}; }\n"
    "}  // namespace norv::embedded\n")
  file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.new")
  return()
endif()

set(NORV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(norv_embed_file target file symbol)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DSYMBOL=${symbol} -P ${NORV_EMBED_SCRIPT}
    DEPENDS "${abs}" ${NORV_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
