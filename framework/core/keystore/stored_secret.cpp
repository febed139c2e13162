#include "framework/core/keystore/stored_secret.h"

#include "framework/core/keystore/keystore.h"
#include "framework/core/util/strings.h"
#include "framework/lib/keystore/keystore.h"
#include "framework/lib/keystore/sealed.h"

namespace qx::keystore {
namespace {

constexpr int kSealKeySize = 32;

// The keystore entry, made when the keystore does not hold it yet.
Result<std::string> SealKey(std::string_view key_name) {
  Result<std::string> key = keystore::GetValue(key_name);
  if (key.has_value() && !key->empty()) return key;
  if (!key.has_value() && key.error() != keystore::kErrKeyDoesntExists) return key.error();
  std::string made = util::GenerateRandomString(kSealKeySize);
  QX_RETURN_IF_ERROR(keystore::SetValue(key_name, made));
  return made;
}

}  // namespace

Result<std::string> SealStoredSecret(std::string_view key_name, std::string_view secret) {
  Result<std::string> key = SealKey(key_name);
  if (!key.has_value()) return key.error();
  Result<std::string> sealed = keystore::detail::Seal(*key, secret);
  if (!sealed.has_value()) return sealed.error();
  std::string out(kSealedSecretPrefix);
  out += keystore::detail::EncodeBase64(*sealed);
  return out;
}

Result<std::string> OpenStoredSecret(std::string_view key_name, std::string_view stored) {
  if (!stored.starts_with(kSealedSecretPrefix)) return std::string(stored);
  Result<std::string> key = SealKey(key_name);
  if (!key.has_value()) return key.error();
  Result<std::string> raw =
      keystore::detail::DecodeBase64(stored.substr(kSealedSecretPrefix.size()));
  if (!raw.has_value()) return raw.error();
  return keystore::detail::Open(*key, *raw);
}

}  // namespace qx::keystore
