#include "framework/core/kv/kv.h"

#include <gtest/gtest.h>

#include <map>

namespace qx::kv {
namespace {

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

TEST(KV, RefusedWithoutStore) {
  RegisterKVHandler(nullptr);
  EXPECT_EQ(GetValue("b", "k").error(), kErrHandlerNotRegistered);
  EXPECT_EQ(AddValue("b", "k", "v"), kErrHandlerNotRegistered);
  EXPECT_EQ(ExistsKey("b", "k").error(), kErrHandlerNotRegistered);
  EXPECT_EQ(DeleteKey("b", "k"), kErrHandlerNotRegistered);
  EXPECT_EQ(kErrHandlerNotRegistered.Message(), "kv store handler is not registered");
}

TEST(KV, ServedByRegisteredStore) {
  RegisterKVHandler(std::make_shared<MemoryStore>());
  ASSERT_FALSE(AddValue("b", "k", "v"));
  EXPECT_EQ(**GetValue("b", "k"), "v");
  EXPECT_FALSE(GetValue("b", "other")->has_value());
  EXPECT_TRUE(*ExistsKey("b", "k"));
  ASSERT_FALSE(DeleteKey("b", "k"));
  EXPECT_FALSE(*ExistsKey("b", "k"));
  RegisterKVHandler(nullptr);
}

}  // namespace
}  // namespace qx::kv
