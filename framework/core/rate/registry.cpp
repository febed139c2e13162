#include "framework/core/rate/registry.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qx::rate {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::map<std::string, std::unique_ptr<Limiter>, std::less<>>, std::less<>>
      limiters;
};

Registry& TheRegistry() {
  static Registry* r = new Registry();  // lives for the whole process
  return *r;
}

}  // namespace

Limiter& GetRateLimiter(std::string_view category, std::string_view key, int max_requests,
                        int burst, std::chrono::nanoseconds interval) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto cat = r.limiters.find(category);
  if (cat == r.limiters.end())
    cat = r.limiters.emplace(std::string(category), decltype(cat->second)()).first;
  auto it = cat->second.find(key);
  if (it == cat->second.end()) {
    std::chrono::nanoseconds every(0);  // unlimited
    if (max_requests > 0) every = std::chrono::nanoseconds(interval.count() / max_requests);
    auto limiter = std::make_unique<Limiter>(every, std::max(burst, max_requests));
    it = cat->second.emplace(std::string(key), std::move(limiter)).first;
  }
  return *it->second;
}

}  // namespace qx::rate
