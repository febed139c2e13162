#include "tests/testing/memory_kv.h"

namespace qx::testing {

Result<std::optional<std::string>> MemoryKV::GetValue(std::string_view bucket,
                                                      std::string_view key) {
  return Stored(bucket, key);
}

Error MemoryKV::AddValue(std::string_view bucket, std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  ++adds_;
  data_[Key(bucket, key)] = std::string(value);
  return Error();
}

Result<bool> MemoryKV::ExistsKey(std::string_view bucket, std::string_view key) {
  std::lock_guard lock(mu_);
  return data_.count(Key(bucket, key)) > 0;
}

Error MemoryKV::DeleteKey(std::string_view bucket, std::string_view key) {
  std::lock_guard lock(mu_);
  data_.erase(Key(bucket, key));
  return Error();
}

std::optional<std::string> MemoryKV::Stored(std::string_view bucket, std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(Key(bucket, key));
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

size_t MemoryKV::Size() const {
  std::lock_guard lock(mu_);
  return data_.size();
}

int MemoryKV::Adds() const {
  std::lock_guard lock(mu_);
  return adds_;
}

}  // namespace qx::testing
