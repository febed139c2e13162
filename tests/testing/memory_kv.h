// An in-memory key-value store for tests of code that keeps values in the key-value facade.
//
//   auto store = std::make_shared<testing::MemoryKV>();
//   kv::RegisterKVHandler(store);          // ... the code under test ...
//   EXPECT_EQ(store->Adds(), 1);
//   kv::RegisterKVHandler(nullptr);
//
// Safe for calls from several threads at once; the accessors copy under the lock.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/kv/kv.h"

namespace qx::testing {

class MemoryKV final : public kv::KVStore {
 public:
  Result<std::optional<std::string>> GetValue(std::string_view bucket,
                                              std::string_view key) override;
  Error AddValue(std::string_view bucket, std::string_view key, std::string_view value) override;
  Result<bool> ExistsKey(std::string_view bucket, std::string_view key) override;
  Error DeleteKey(std::string_view bucket, std::string_view key) override;

  // The stored value, or nothing.
  std::optional<std::string> Stored(std::string_view bucket, std::string_view key) const;
  // The number of keys held, in every bucket.
  size_t Size() const;
  // The number of AddValue calls so far.
  int Adds() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::string> data_;
  int adds_ = 0;
};

}  // namespace qx::testing
