#include "framework/core/webapi/session_secret.h"

#include <optional>

#include "framework/core/keystore/stored_secret.h"
#include "framework/core/kv/kv.h"
#include "framework/core/util/strings.h"
#include "platform/log/log.h"

namespace qx::webapi {
namespace {
constexpr int kGeneratedSecretSize = 32;
}  // namespace

std::string SessionSecret(const std::string& configured, std::string_view bucket,
                          std::string_view key) {
  if (!configured.empty()) return configured;
  Result<std::optional<std::string>> stored = kv::GetValue(bucket, key);
  if (stored.has_value() && stored->has_value() && !(*stored)->empty()) {
    Result<std::string> plain = keystore::OpenStoredSecret(kSessionSealKeyName, **stored);
    if (plain.has_value() && !plain->empty()) return *plain;
    if (!plain.has_value()) {
      log::Errorf("failed to read the stored session secret %s: %v", key, plain.error());
    }
  }
  std::string made = util::GenerateRandomString(kGeneratedSecretSize);
  Result<std::string> sealed = keystore::SealStoredSecret(kSessionSealKeyName, made);
  Error err = sealed.has_value() ? kv::AddValue(bucket, key, *sealed) : sealed.error();
  if (err) log::Errorf("failed to store the session secret %s: %v", key, err);
  return made;
}

}  // namespace qx::webapi
