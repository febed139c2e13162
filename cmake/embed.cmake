# Embedding a file into the binary as a generated .cpp byte array:
#
#   qx_embed_file(INPUT file OUTPUT file.cpp NAMESPACE qx::x FUNCTION Bytes [DEPENDS target])
#
# The generated file defines `std::span<const uint8_t> <NAMESPACE>::<FUNCTION>()` over the
# bytes (aligned to 8); a header of the caller's declares it. Run as a script (cmake
# -DQX_EMBED_INPUT=... -DQX_EMBED_OUTPUT=... -DQX_EMBED_NAMESPACE=... -DQX_EMBED_FUNCTION=...
# -P embed.cmake), this file writes the .cpp.

if(QX_EMBED_INPUT)
  file(READ ${QX_EMBED_INPUT} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    message(FATAL_ERROR "${QX_EMBED_INPUT} is empty")
  endif()
  # 16 bytes per line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  get_filename_component(name ${QX_EMBED_INPUT} NAME)
  file(WRITE ${QX_EMBED_OUTPUT}.tmp
"// Generated from ${name} by cmake/embed.cmake; do not edit.
#include <cstddef>
#include <cstdint>
#include <span>

namespace ${QX_EMBED_NAMESPACE} {
namespace {
alignas(8) const uint8_t kBytes[${size}] = {
    ${bytes}
};
}  // namespace

std::span<const uint8_t> ${QX_EMBED_FUNCTION}() { return {kBytes, sizeof kBytes}; }

}  // namespace ${QX_EMBED_NAMESPACE}
")
  file(RENAME ${QX_EMBED_OUTPUT}.tmp ${QX_EMBED_OUTPUT})
  return()
endif()

set(QX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(qx_embed_file)
  cmake_parse_arguments(QX "" "INPUT;OUTPUT;NAMESPACE;FUNCTION" "DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${QX_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DQX_EMBED_INPUT=${QX_INPUT} -DQX_EMBED_OUTPUT=${QX_OUTPUT}
            -DQX_EMBED_NAMESPACE=${QX_NAMESPACE} -DQX_EMBED_FUNCTION=${QX_FUNCTION}
            -P ${QX_EMBED_SCRIPT}
    DEPENDS ${QX_INPUT} ${QX_DEPENDS} ${QX_EMBED_SCRIPT}
    COMMENT "embedding ${QX_INPUT}"
    VERBATIM)
endfunction()
