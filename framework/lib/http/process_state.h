// The process-wide state of package http, all of it listed here.
//
// Each object is made on first use and lives until the process ends (never destroyed, so a
// task still running at exit cannot touch a dead one). All are safe between threads.
//
// Declared here, defined in process_state.cpp (internal to the package):
// - CopyBuffers: idle 4096-byte buffers for copying bodies between readers and writers
//   (message_io.cpp); at most 1024 are kept.
// - StreamWriters: idle buffered writers of body-stream pipes (stream.cpp); at most 1024.
// - Timers: idle, stopped timers for timed waits (AcquireTimer / ReleaseTimer, dialer.h);
//   at most 4096.
//
// Declared in the package's public headers, defined beside their users:
// - LibraryRequestResponsePool (request_response_pool.h): the request/response pool tagged
//   "default_http", used for calls made without a response and for reading proxy answers.
// - DefaultDialer (dialer.cpp, behind Dial / DialTimeout / DialDualStack...): the TCPDialer
//   with Concurrency 1000 and its address cache.
// - The byte-buffer pools of bodies (message_body.cpp, tags kDefaultRequestBodyTag and
//   kDefaultResponseBodyTag) and the body keep limits (SetRequestBodyKeepLimit...).
// - The cookie and URI object pools (cookie.cpp "cookie", uri.cpp "uri").
// - The compression pools (compress.cpp): idle gzip / deflate / brotli writers, one free list
//   per kind and level, and idle gzip / flate / brotli readers.
// - The server date text, refreshed once a second (server_date.cpp).
// - The error values callers compare by identity (errors.h, client_errors.h, message_io.h).
//
// Package http/httputil keeps its own pool of pipe buffers (pipe_conns.h).
#pragma once

#include <memory>

#include "framework/lib/bufferpool/free_list.h"
#include "platform/bufio/writer.h"
#include "platform/runtime/timer.h"

namespace qx::http::detail {

inline constexpr size_t kCopyBufferSize = 4096;

bufferpool::FreeList<std::unique_ptr<char[]>>& CopyBuffers();
bufferpool::FreeList<std::unique_ptr<bufio::Writer>>& StreamWriters();
bufferpool::FreeList<std::unique_ptr<runtime::Timer>>& Timers();

}  // namespace qx::http::detail
