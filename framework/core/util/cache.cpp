#include "framework/core/util/cache.h"

#include <mutex>

namespace qx::util {

Cache::Cache(std::chrono::nanoseconds timeout, bool access_expire, size_t expected_size,
             Listener listener)
    : timeout_(timeout), access_expire_(access_expire), listener_(std::move(listener)) {
  elements_.reserve(expected_size);
}

void Cache::Put(std::string_view key, value::Value v) {
  std::unique_lock lock(mu_);
  elements_[std::string(key)] = Entry{runtime::Now() + timeout_, std::move(v)};
}

std::optional<value::Value> Cache::Get(std::string_view key) {
  std::unique_lock lock(mu_);
  auto it = elements_.find(std::string(key));
  if (it == elements_.end()) return std::nullopt;
  const runtime::Time now = runtime::Now();
  if (now >= it->second.expires) {
    Entry gone = std::move(it->second);
    std::string k = it->first;
    elements_.erase(it);
    lock.unlock();
    if (listener_) listener_(k, gone.v);
    return std::nullopt;
  }
  if (access_expire_) it->second.expires = now + timeout_;
  return it->second.v;
}

bool Cache::Delete(std::string_view key) {
  std::unique_lock lock(mu_);
  auto it = elements_.find(std::string(key));
  if (it == elements_.end()) return false;
  Entry gone = std::move(it->second);
  std::string k = it->first;
  elements_.erase(it);
  lock.unlock();
  if (listener_) listener_(k, gone.v);
  return true;
}

size_t Cache::Size() const {
  std::shared_lock lock(mu_);
  return elements_.size();
}

std::unique_ptr<Cache> NewCacheWithExpireOnAdd(std::chrono::nanoseconds timeout,
                                               size_t expected_size) {
  return std::make_unique<Cache>(timeout, false, expected_size, nullptr);
}

}  // namespace qx::util
