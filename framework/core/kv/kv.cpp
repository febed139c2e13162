#include "framework/core/kv/kv.h"

#include <mutex>

namespace qx::kv {

const Error kErrHandlerNotRegistered = NewError("kv store handler is not registered");

namespace {

// Process-wide state of this package: the registered store.
std::mutex g_mu;
std::shared_ptr<KVStore> g_store;

}  // namespace

void RegisterKVHandler(std::shared_ptr<KVStore> store) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_store = std::move(store);
}

std::shared_ptr<KVStore> KVHandler() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_store;
}

namespace {

// The registered store; without one the call is a missing registration, which raises.
std::shared_ptr<KVStore> Store() {
  std::shared_ptr<KVStore> s = KVHandler();
  if (!s) throw Panic(kErrHandlerNotRegistered);
  return s;
}

}  // namespace

Result<std::optional<std::string>> GetValue(std::string_view bucket, std::string_view key) {
  return Store()->GetValue(bucket, key);
}

Error AddValue(std::string_view bucket, std::string_view key, std::string_view value) {
  return Store()->AddValue(bucket, key, value);
}

Result<bool> ExistsKey(std::string_view bucket, std::string_view key) {
  return Store()->ExistsKey(bucket, key);
}

Error DeleteKey(std::string_view bucket, std::string_view key) {
  return Store()->DeleteKey(bucket, key);
}

}  // namespace qx::kv
