// The gzip-writer pools of compressed responses: ten pools, one per level 1 to 9 at index
// level - 1 and one for the default level (-1) at index 9.
//
//   std::unique_ptr<http::stackless::Writer> zw = AcquireGzipWriter(GzipPoolIndex(level));
//   zw->Reset(&out);  ...  zw->Close();
//   ReleaseGzipWriter(GzipPoolIndex(level), std::move(zw));
//
// - The pools are the HTTP library's pooled gzip writers of those levels (compress.h), so a
//   writer given back here serves the library's own compression too, and the other way round.
// - A writer taken from an empty pool is new, of the pool's level, and writes nowhere until
//   Reset gives it its target. ReleaseGzipWriter ends the writer's stream (Close) if the caller
//   did not and keeps it for the next Acquire.
// - An index outside 0..9 is a caller's fault: it raises qx::Panic.
// - Safe from any task.
#pragma once

#include <memory>

#include "framework/lib/http/stackless/writer.h"

namespace qx::webapi {

inline constexpr int kGzipPoolCount = 10;

// The pool index of a gzip level: level - 1 for 1 to 9, 9 for -1 (the default level), -1 for
// any other level (there is no pool for it).
int GzipPoolIndex(int level);
// The level of the pool at index (0 to 9).
int GzipPoolLevel(int index);

std::unique_ptr<http::stackless::Writer> AcquireGzipWriter(int index);
void ReleaseGzipWriter(int index, std::unique_ptr<http::stackless::Writer> w);

}  // namespace qx::webapi
