// The key-value facade: buckets of keys holding byte values, served by one registered store.
//
// Every operation goes to the store registered with RegisterKVHandler and gives the store's
// results unchanged. While none is registered each raises qx::Panic carrying
// kErrHandlerNotRegistered, before anything else happens (this program registers none). The
// facade holds only the store pointer (process-wide, guarded by a mutex); the store brings its
// own locking and must accept concurrent calls.
//
// Buckets in use: "JWT_token", "cookiestore_<node id>", "queue_configs", "queue_consumers",
// "last_success_file_for_queue", "instance_registered".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::kv {

// "kv store handler is not registered"
extern const Error kErrHandlerNotRegistered;

class KVStore {
 public:
  virtual ~KVStore() = default;
  // The value under key, or nothing when the key is absent.
  virtual Result<std::optional<std::string>> GetValue(std::string_view bucket,
                                                      std::string_view key) = 0;
  virtual Error AddValue(std::string_view bucket, std::string_view key, std::string_view value) = 0;
  virtual Result<bool> ExistsKey(std::string_view bucket, std::string_view key) = 0;
  virtual Error DeleteKey(std::string_view bucket, std::string_view key) = 0;
};

// Makes `store` the process's store (nullptr: none again).
void RegisterKVHandler(std::shared_ptr<KVStore> store);
// The registered store, or nullptr.
std::shared_ptr<KVStore> KVHandler();

Result<std::optional<std::string>> GetValue(std::string_view bucket, std::string_view key);
Error AddValue(std::string_view bucket, std::string_view key, std::string_view value);
Result<bool> ExistsKey(std::string_view bucket, std::string_view key);
Error DeleteKey(std::string_view bucket, std::string_view key);

}  // namespace qx::kv
