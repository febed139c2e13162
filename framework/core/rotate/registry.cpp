#include "framework/core/rotate/registry.h"

#include <map>
#include <shared_mutex>

#include "framework/core/global/callbacks.h"
#include "platform/log/log.h"

namespace qx::rotate {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<RotateWriter>, std::less<>> writers;
  bool close_registered = false;
};

Registry& TheRegistry() {
  static Registry* r = new Registry();  // never destroyed: writers outlive static teardown
  return *r;
}

}  // namespace

std::shared_ptr<RotateWriter> GetFileHandler(std::string_view filename, bool compress,
                                             int max_age_days, int max_backups, int max_size_mb) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  if (!r.close_registered) {
    r.close_registered = true;
    global::RegisterShutdownCallback([] { Close(); });
  }
  auto it = r.writers.find(filename);
  if (it != r.writers.end()) return it->second;
  RotateOptions o;
  o.Filename = std::string(filename);
  o.Compress = compress;
  o.MaxFileAge = max_age_days;
  o.MaxRotationCount = max_backups;
  o.MaxFileSize = max_size_mb;
  auto w = std::make_shared<RotateWriter>(std::move(o));
  r.writers.emplace(std::string(filename), w);
  return w;
}

void Close() {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  for (auto& [name, w] : r.writers) {
    log::Tracef("closing rotate writer: %s", name);
    if (Error err = w->Close()) log::Errorf("%v", err);
  }
}

}  // namespace qx::rotate
