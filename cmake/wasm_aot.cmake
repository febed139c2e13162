# Translating a WebAssembly module to C++ at build time (platform/wasm/tools/wasm_aot.cpp):
#
#   qx_wasm_aot(NAME target INPUT file.wasm NAMESPACE qx::x FUNCTION Compiled
#               [BYTES_FUNCTION Bytes] [PARTS n] [DEPENDS target ...])
#
# Makes the static library `target`, which defines `const qx::wasm::CompiledModule&
# <NAMESPACE>::<FUNCTION>()` (and, with BYTES_FUNCTION, `std::span<const uint8_t>
# <NAMESPACE>::<BYTES_FUNCTION>()` over the module's bytes); a header of the caller's declares
# them. The functions are split over PARTS sources (default 1) so that they compile in
# parallel; the library is left out of unity builds for the same reason. The written code is
# compiled without warnings: it declares every slot variable whether it is used or not.

function(qx_wasm_aot)
  cmake_parse_arguments(QX "" "NAME;INPUT;NAMESPACE;FUNCTION;BYTES_FUNCTION;PARTS" "DEPENDS"
                        ${ARGN})
  if(NOT QX_PARTS)
    set(QX_PARTS 1)
  endif()
  set(prefix ${CMAKE_CURRENT_BINARY_DIR}/${QX_NAME})
  set(outputs ${prefix}.cpp)
  math(EXPR last "${QX_PARTS} - 1")
  foreach(i RANGE ${last})
    list(APPEND outputs ${prefix}_${i}.cpp)
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND wasm_aot ${QX_INPUT} ${prefix} ${QX_NAMESPACE} ${QX_FUNCTION} ${QX_PARTS}
            ${QX_BYTES_FUNCTION}
    DEPENDS wasm_aot ${QX_INPUT} ${QX_DEPENDS}
    COMMENT "wasm_aot: translating ${QX_INPUT}"
    VERBATIM)
  add_library(${QX_NAME} STATIC ${outputs})
  target_link_libraries(${QX_NAME} PUBLIC qx_wasm)
  target_compile_options(${QX_NAME} PRIVATE -w)
  set_target_properties(${QX_NAME} PROPERTIES UNITY_BUILD OFF)
endfunction()
