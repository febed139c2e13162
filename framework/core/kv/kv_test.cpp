#include "framework/core/kv/kv.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/testing/matchers.h"

namespace qx::kv {
namespace {

using ::qx::testing::IsOk;

class MemoryStore : public KVStore {
 public:
  Result<std::optional<std::string>> GetValue(std::string_view bucket,
                                              std::string_view key) override {
    auto it = data_.find(Key(bucket, key));
    if (it == data_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Error AddValue(std::string_view bucket, std::string_view key, std::string_view value) override {
    data_[Key(bucket, key)] = std::string(value);
    return Error();
  }
  Result<bool> ExistsKey(std::string_view bucket, std::string_view key) override {
    return data_.count(Key(bucket, key)) > 0;
  }
  Error DeleteKey(std::string_view bucket, std::string_view key) override {
    data_.erase(Key(bucket, key));
    return Error();
  }

 private:
  static std::string Key(std::string_view b, std::string_view k) {
    return std::string(b) + "/" + std::string(k);
  }
  std::map<std::string, std::string> data_;
};

// Each call without a store raises the facade's error value.
template <class F>
void ExpectRefused(F&& call) {
  try {
    call();
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "kv store handler is not registered");
    EXPECT_EQ(p.cause(), kErrHandlerNotRegistered);
  }
}

TEST(KV, RefusedWithoutStore) {
  RegisterKVHandler(nullptr);
  ExpectRefused([] { IgnoreError(GetValue("b", "k").error()); });
  ExpectRefused([] { IgnoreError(AddValue("b", "k", "v")); });
  ExpectRefused([] { IgnoreError(ExistsKey("b", "k").error()); });
  ExpectRefused([] { IgnoreError(DeleteKey("b", "k")); });
  // What was refused was not stored: a store registered afterwards does not have it.
  auto store = std::make_shared<MemoryStore>();
  RegisterKVHandler(store);
  EXPECT_FALSE(*ExistsKey("b", "k"));
  RegisterKVHandler(nullptr);
}

TEST(KV, ServedByRegisteredStore) {
  RegisterKVHandler(std::make_shared<MemoryStore>());
  ASSERT_THAT(AddValue("b", "k", "v"), IsOk());
  EXPECT_EQ(**GetValue("b", "k"), "v");
  EXPECT_FALSE(GetValue("b", "other")->has_value());
  EXPECT_TRUE(*ExistsKey("b", "k"));
  ASSERT_THAT(DeleteKey("b", "k"), IsOk());
  EXPECT_FALSE(*ExistsKey("b", "k"));
  RegisterKVHandler(nullptr);
}

}  // namespace
}  // namespace qx::kv
