// An expiring key/value cache. Its time is the runtime's clock (runtime::Now), so tests move
// it with a VirtualClock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/runtime/time.h"
#include "platform/value/value.h"

namespace qx::util {

class Cache {
 public:
  using Listener = std::function<void(const std::string& key, const value::Value& v)>;

  // Entries expire `timeout` after they were added, or after their last access when
  // `access_expire` is set. Expired entries are dropped when met (there is no cleaning task).
  Cache(std::chrono::nanoseconds timeout, bool access_expire, size_t expected_size,
        Listener listener);

  void Put(std::string_view key, value::Value v);
  // The value, when present and not expired.
  std::optional<value::Value> Get(std::string_view key);
  bool Delete(std::string_view key);
  // Number of entries, expired ones not yet dropped included.
  size_t Size() const;

 private:
  struct Entry {
    runtime::Time expires;
    value::Value v;
  };
  mutable std::shared_mutex mu_;
  const std::chrono::nanoseconds timeout_;
  const bool access_expire_;
  std::unordered_map<std::string, Entry> elements_;
  Listener listener_;
};

// A cache whose entries expire `timeout` after they were added (accesses do not renew them),
// with room for `expected_size` entries, no removal listener and no cleaning task.
std::unique_ptr<Cache> NewCacheWithExpireOnAdd(std::chrono::nanoseconds timeout,
                                               size_t expected_size);

}  // namespace qx::util
