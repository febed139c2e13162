// libcurl, loaded when it is first called.
//
// The program links no libcurl: this package defines the libcurl functions that the simple
// HTTP client and the URL parser call (curl_easy_*, curl_share_*, curl_slist_*, curl_url*,
// curl_global_init, curl_free) and forwards each to the real library, which the first call
// opens with dlopen("libcurl.so.4"). libcurl and the libraries below it (its TLS, name,
// authentication and directory stacks) are then neither mapped nor initialised by a process
// that never makes a general HTTP request, such as a plain load run.
//
// Contract:
// - Callers include <curl/curl.h> and call libcurl as usual; nothing else changes.
// - When the library cannot be opened, the reason is logged once at error level and every
//   call fails as libcurl fails on a missing handle: the init functions give null,
//   curl_global_init and the set and get functions a failure code, the text functions
//   "libcurl is unavailable".
// - Thread-safe: the first call from any thread opens the library once.
//
// Process-wide state of this file (curl_loader.cpp): the opened library and its function
// table, made once and never closed.
#pragma once

namespace qx::util {

// True once libcurl is open (it is opened by the first libcurl call, or by this call).
bool CurlLoaded();
// Opens libcurl now when it is not open; false when it cannot be opened.
bool LoadCurl();

}  // namespace qx::util
