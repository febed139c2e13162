#include "framework/core/security/secret.h"

#include <mutex>

#include "framework/core/global/registry.h"
#include "framework/core/keystore/keystore.h"
#include "framework/core/kv/kv.h"
#include "framework/core/util/strings.h"
#include "framework/lib/keystore/keystore.h"
#include "framework/lib/keystore/sealed.h"
#include "platform/format/format.h"

namespace qx::security {
namespace {

constexpr std::string_view kSealedPrefix = "v1:";

// The process-wide kept secret.
struct SecretState {
  std::mutex mu;
  std::string secret;
};

SecretState& State() {
  static SecretState* s = new SecretState();  // never destroyed
  return *s;
}

Result<std::string> SealKey() {
  Result<std::string> key = keystore::GetValue(kSealKeyName);
  if (key.has_value() && !key->empty()) return key;
  if (!key.has_value() && key.error() != keystore::kErrKeyDoesntExists) return key.error();
  std::string made = util::GenerateRandomString(32);
  QX_RETURN_IF_ERROR(keystore::SetValue(kSealKeyName, made));
  return made;
}

Result<std::string> Unseal(std::string_view stored) {
  if (stored.substr(0, kSealedPrefix.size()) != kSealedPrefix) return std::string(stored);
  Result<std::string> key = SealKey();
  if (!key.has_value()) return key.error();
  Result<std::string> raw = keystore::detail::DecodeBase64(stored.substr(kSealedPrefix.size()));
  if (!raw.has_value()) return raw.error();
  return keystore::detail::Open(*key, *raw);
}

}  // namespace

const Error kErrInvalidSecret = NewError("invalid secret: unable to create or retrieve secret key");

Result<std::string> GetSecret() {
  SecretState& s = State();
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
      Result<std::string> plain = Unseal(**stored);
      if (!plain.has_value()) return plain.error();
      s.secret = std::move(*plain);
    }
  } else {
    std::string made = util::GenerateRandomString(64);
    Result<std::string> key = SealKey();
    if (!key.has_value()) return key.error();
    Result<std::string> sealed = keystore::detail::Seal(*key, made);
    if (!sealed.has_value()) return sealed.error();
    std::string value(kSealedPrefix);
    value += keystore::detail::EncodeBase64(*sealed);
    QX_RETURN_IF_ERROR(kv::AddValue(kSecretBucket, instance, value));
    s.secret = std::move(made);
  }
  if (s.secret.empty()) return kErrInvalidSecret;
  return s.secret;
}

}  // namespace qx::security
