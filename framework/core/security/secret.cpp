#include "framework/core/security/secret.h"

#include <mutex>

#include "framework/core/global/registry.h"
#include "framework/core/keystore/stored_secret.h"
#include "framework/core/kv/kv.h"
#include "framework/core/util/strings.h"
#include "platform/runtime/mutex.h"

namespace qx::security {
namespace {

// The process-wide kept secret. The lock is held across the key-value store and keystore
// calls of the first use, which may park a task: a task mutex, so that others park too.
struct SecretState {
  runtime::Mutex mu;
  std::string secret;
};

SecretState& GlobalSecretState() {
  static SecretState* s = new SecretState();  // never destroyed
  return *s;
}

}  // namespace

const Error kErrInvalidSecret = NewError("invalid secret: unable to create or retrieve secret key");

Result<std::string> GetSecret() {
  SecretState& s = GlobalSecretState();
  std::lock_guard lock(s.mu);
  if (!s.secret.empty()) return s.secret;

  Result<std::string> instance_id = global::Env()->GetInstanceID();
  if (!instance_id.has_value()) return instance_id.error();
  const std::string& instance = *instance_id;
  Result<bool> exists = kv::ExistsKey(kSecretBucket, instance);
  if (!exists.has_value()) return exists.error();
  if (*exists) {
    Result<std::optional<std::string>> stored = kv::GetValue(kSecretBucket, instance);
    if (!stored.has_value()) return stored.error();
    if (stored->has_value() && !(*stored)->empty()) {
      Result<std::string> plain = keystore::OpenStoredSecret(kSealKeyName, **stored);
      if (!plain.has_value()) return plain.error();
      s.secret = std::move(*plain);
    }
  } else {
    std::string made = util::GenerateRandomString(64);
    Result<std::string> sealed = keystore::SealStoredSecret(kSealKeyName, made);
    if (!sealed.has_value()) return sealed.error();
    QX_RETURN_IF_ERROR(kv::AddValue(kSecretBucket, instance, *sealed));
    s.secret = std::move(made);
  }
  if (s.secret.empty()) return kErrInvalidSecret;
  return s.secret;
}

}  // namespace qx::security
