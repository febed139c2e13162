# External dependencies, all from Debian packages (scripts/install-deps.sh installs them).
# Each is an imported target named qx::ext::<name> so packages link what they use.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
# OpenSSL is linked from its shared libraries in every build, so that the system's updates of
# it reach the program users run, and the program tested is the one shipped. A tree
# configured before with the static ones looks for the shared ones again.
set(OPENSSL_USE_STATIC_LIBS FALSE)
foreach(lib OPENSSL_SSL_LIBRARY OPENSSL_CRYPTO_LIBRARY)
  if(${lib} MATCHES "\\.a$")
    unset(${lib} CACHE)
  endif()
endforeach()
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS context stacktrace_backtrace)

pkg_check_modules(QX_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(QX_ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(QX_RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(QX_SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
pkg_check_modules(QX_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(QX_URING REQUIRED IMPORTED_TARGET liburing)

find_library(QX_ROARING_LIB roaring REQUIRED)
find_path(QX_ROARING_INC roaring/roaring.h REQUIRED)
add_library(qx_ext_roaring INTERFACE)
target_link_libraries(qx_ext_roaring INTERFACE ${QX_ROARING_LIB})
target_include_directories(qx_ext_roaring SYSTEM INTERFACE ${QX_ROARING_INC})

find_library(QX_CCTZ_LIB cctz REQUIRED)
add_library(qx_ext_cctz INTERFACE)
target_link_libraries(qx_ext_cctz INTERFACE ${QX_CCTZ_LIB})

if(QX_BENCH)
  find_package(benchmark REQUIRED)
endif()
