# Building a wasm32 reactor module from C++ with Debian's clang-16, lld-16, wasi-libc and the
# wasm32 libc++, beside the main (GCC) build:
#
#   qx_wasm_module(NAME target OUTPUT file.wasm SRCS a.cpp ... [INCLUDES dir ...]
#                  EXPORTS name ...)
#
# Every source is compiled with -fno-exceptions -fno-rtti against the wasm32 headers only
# (no host headers on the include path), linked with --no-entry and --stack-first (so a stack
# overflow traps instead of overwriting data), and checked: the build step fails when
# `wasm-objdump -x -j Import` lists any import, when the module has a start function, when an
# object has global constructors or when an export named in EXPORTS (or the memory) is
# missing.
#
# Run as a script (cmake -DQX_WASM_CHECK=file.wasm -DQX_WASM_OBJDUMP=... -DQX_WASM_EXPORTS=...
# -P wasm32.cmake), this file performs that check.

if(QX_WASM_CHECK)
  function(qx_wasm_fail message)
    file(REMOVE ${QX_WASM_CHECK})
    message(FATAL_ERROR "${QX_WASM_CHECK}: ${message}")
  endfunction()
  execute_process(COMMAND ${QX_WASM_OBJDUMP} -x -j Import ${QX_WASM_CHECK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(out MATCHES "Import\\[" OR NOT err MATCHES "Section not found")
    qx_wasm_fail("the module must import nothing:\n${out}${err}")
  endif()
  execute_process(COMMAND ${QX_WASM_OBJDUMP} -h ${QX_WASM_CHECK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    qx_wasm_fail("wasm-objdump failed:\n${err}")
  endif()
  if(out MATCHES "Start start=")
    qx_wasm_fail("the module must have no start function")
  endif()
  # No global constructors: the exports are not wrapped in constructor calls, so none would
  # ever run.
  string(REPLACE "," ";" objects "${QX_WASM_OBJECTS}")
  foreach(obj ${objects})
    execute_process(COMMAND ${QX_WASM_OBJDUMP} -x ${obj} OUTPUT_VARIABLE out ERROR_QUIET)
    if(out MATCHES "init functions")
      qx_wasm_fail("${obj} has global constructors")
    endif()
  endforeach()
  execute_process(COMMAND ${QX_WASM_OBJDUMP} -x -j Export ${QX_WASM_CHECK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "," ";" exports "${QX_WASM_EXPORTS}")
  foreach(name memory ${exports})
    if(NOT out MATCHES "-> \"${name}\"")
      qx_wasm_fail("missing export ${name}")
    endif()
  endforeach()
  return()
endif()

find_program(QX_CLANG16 NAMES clang-16 REQUIRED)
find_program(QX_WASM_OBJDUMP NAMES wasm-objdump REQUIRED)

# Debian puts wasi-libc under /usr/{include,lib}/wasm32-wasi; other layouts use a sysroot.
foreach(dir /usr/include/wasm32-wasi /usr/share/wasi-sysroot/include/wasm32-wasi
            /usr/share/wasi-sysroot/include)
  if(NOT QX_WASI_INCLUDE AND EXISTS ${dir}/stdlib.h)
    set(QX_WASI_INCLUDE ${dir})
  endif()
endforeach()
foreach(dir /usr/lib/wasm32-wasi /usr/share/wasi-sysroot/lib/wasm32-wasi
            /usr/share/wasi-sysroot/lib)
  if(NOT QX_WASI_LIB AND EXISTS ${dir}/libc.a)
    set(QX_WASI_LIB ${dir})
  endif()
endforeach()
set(QX_WASM_LIBCXX_INCLUDE /usr/lib/llvm-16/include/wasm32-wasi/c++/v1)
set(QX_WASM_LIBCXX_LIB /usr/lib/llvm-16/lib/wasm32-wasi)
set(QX_WASM_CLANG_INCLUDE /usr/lib/llvm-16/lib/clang/16/include)
if(NOT QX_WASI_INCLUDE OR NOT QX_WASI_LIB OR NOT EXISTS ${QX_WASM_LIBCXX_INCLUDE}/string)
  message(FATAL_ERROR "wasi-libc or the wasm32 libc++ is missing: run scripts/install-deps.sh")
endif()

set(QX_WASM32_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(qx_wasm_module)
  cmake_parse_arguments(QX "" "NAME;OUTPUT;STACK_SIZE" "SRCS;INCLUDES;EXPORTS" ${ARGN})
  if(NOT QX_STACK_SIZE)
    set(QX_STACK_SIZE 1048576)
  endif()
  set(flags --target=wasm32-wasi -mbulk-memory -std=c++20 -O2 -DNDEBUG -g0 -fno-exceptions -fno-rtti
            -Wall -Wextra -Werror -nostdinc++ -nostdlibinc
            -isystem ${QX_WASM_LIBCXX_INCLUDE} -isystem ${QX_WASM_CLANG_INCLUDE}
            -isystem ${QX_WASI_INCLUDE})
  foreach(dir ${QX_INCLUDES})
    list(APPEND flags -I${dir})
  endforeach()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${QX_NAME}.dir)
  set(objects)
  foreach(src ${QX_SRCS})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "[/.]" "_" stem ${rel})
    set(obj ${objdir}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${QX_CLANG16} ${flags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "wasm32: compiling ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  string(REPLACE ";" "," exports "${QX_EXPORTS}")
  string(REPLACE ";" "," object_list "${objects}")
  add_custom_command(OUTPUT ${QX_OUTPUT}
    COMMAND ${QX_CLANG16} --target=wasm32-wasi -fuse-ld=lld -nostartfiles
            -Wl,--no-entry -Wl,--stack-first -Wl,-z,stack-size=${QX_STACK_SIZE}
            -Wl,--strip-all -Wl,--gc-sections
            -L${QX_WASI_LIB} -L${QX_WASM_LIBCXX_LIB}
            ${objects} -lc++ -lc++abi -o ${QX_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DQX_WASM_CHECK=${QX_OUTPUT} -DQX_WASM_OBJDUMP=${QX_WASM_OBJDUMP}
            -DQX_WASM_EXPORTS=${exports} -DQX_WASM_OBJECTS=${object_list}
            -P ${QX_WASM32_SCRIPT}
    DEPENDS ${objects} ${QX_WASM32_SCRIPT}
    COMMENT "wasm32: linking and checking ${QX_NAME}"
    VERBATIM)
  add_custom_target(${QX_NAME} ALL DEPENDS ${QX_OUTPUT})
endfunction()
