// The secrets a node's session store works with.
//
// A secret comes from web.cookie; an empty one is read from the node's key-value bucket
// ("cookiestore_" and the node id, keys "AuthSecret" and "EncryptSecret") or made (32 of
// a-z0-9) and stored there, sealed with the keystore entry kSessionSealKeyName
// (keystore/stored_secret.h), so the key-value store never holds it in the clear; a plain
// value an older process stored is still read. A stored secret that cannot be read back counts
// as absent, and a made one that cannot be sealed or stored is used by this process only
// (logged). Callers serialise the calls for one node (SessionManager holds its lock).
#pragma once

#include <string>
#include <string_view>

namespace qx::webapi {

inline constexpr std::string_view kSessionSealKeyName = "webapi.session_secret_seal_key";

// The configured secret, else the bucket's stored one under key, else a new one.
std::string SessionSecret(const std::string& configured, std::string_view bucket,
                          std::string_view key);

}  // namespace qx::webapi
