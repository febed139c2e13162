#include "framework/core/webapi/gzip_pools.h"

#include <utility>

#include "framework/lib/http/compress.h"
#include "platform/format/format.h"

namespace qx::webapi {

int GzipPoolIndex(int level) {
  if (level == -1) return 9;
  if (level >= 1 && level <= 9) return level - 1;
  return -1;
}

int GzipPoolLevel(int index) {
  if (index < 0 || index >= kGzipPoolCount) {
    throw Panic(format::Sprintf("BUG: no gzip pool at index %d", index));
  }
  return index == 9 ? -1 : index + 1;
}

std::unique_ptr<http::stackless::Writer> AcquireGzipWriter(int index) {
  return http::AcquireRealGzipWriter(nullptr, GzipPoolLevel(index));
}

void ReleaseGzipWriter(int index, std::unique_ptr<http::stackless::Writer> w) {
  http::ReleaseRealGzipWriter(std::move(w), GzipPoolLevel(index));
}

}  // namespace qx::webapi
