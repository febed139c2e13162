// Compressors whose steps run on the worker tasks of a worker-backed function.
//
// `Writer` is the interface of a resettable compressor. NewWriter wraps a compressor so that
// every Write, Flush and Close runs the compression on a worker while the calling task waits;
// the compressed output gathers in a staging buffer (pool "http_stackless") and is handed to
// the real target by the caller right after each step.
#pragma once

#include <functional>
#include <memory>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/io/io.h"

namespace qx::http::stackless {

// "cannot compress data due to high load": the job queue of the workers was full.
extern const Error kErrHighLoad;

class Writer : public io::Writer {
 public:
  // Ends the compressed stream (writes its end to the target).
  virtual Error Close() = 0;
  // Writes out everything compressed so far.
  virtual Error Flush() = 0;
  // Starts a new stream into `target`.
  virtual void Reset(io::Writer* target) = 0;
  using io::Writer::Write;
};

// Builds a compressor that writes into the given writer.
using WriterMaker = std::function<std::unique_ptr<Writer>(io::Writer* staging)>;

// A Writer over `target` whose compressor (made by `make` around the staging writer) runs on
// the workers. A step fails with kErrHighLoad, passing nothing to the target, when the job
// queue is full.
std::unique_ptr<Writer> NewWriter(io::Writer* target, const WriterMaker& make);

}  // namespace qx::http::stackless
