#include "framework/core/security/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/core/errors/errors.h"
#include "framework/core/util/base64url.h"
#include "framework/core/util/values.h"
#include "platform/json/json.h"
#include "platform/runtime/time.h"

namespace qx::security {
namespace {

const EVP_MD* Digest(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

// The bytes of one token part.
Result<std::string> DecodePart(std::string_view part) {
  std::optional<std::string> bytes = util::DecodeBase64URL(part);
  if (!bytes) return kErrTokenMalformed;
  return *bytes;
}

std::string Mac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::optional<int64_t> NumericDate(const value::Map& m, std::string_view key, Error& err) {
  const value::Value* v = m.Find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_number()) {
    err = kErrTokenMalformed;
    return std::nullopt;
  }
  if (!v->is_double()) return util::InterfaceToInt(*v);
  // A fraction is cut off; a float beyond the int64 range is held at its end, as casting it
  // is undefined (1e300 would come out as the earliest time there is).
  const double d = v->AsDouble();
  if (std::isnan(d)) {
    err = kErrTokenMalformed;
    return std::nullopt;
  }
  if (d >= 0x1p63) return INT64_MAX;
  if (d < -0x1p63) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

const Error kErrTokenMalformed = NewError("token is malformed");
const Error kErrTokenSignature = NewError("token signature is invalid");
const Error kErrTokenExpired = NewError("token has invalid claims: token is expired");
const Error kErrTokenNotValidYet = NewError("token has invalid claims: token is not valid yet");

bool IsHMACMethod(std::string_view alg) { return Digest(alg) != nullptr; }

Result<UserClaims> ParseToken(std::string_view token, const KeyFunc& key) {
  size_t a = token.find('.');
  size_t b = a == std::string_view::npos ? a : token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) {
    return kErrTokenMalformed;
  }
  Result<std::string> header_text = DecodePart(token.substr(0, a));
  Result<std::string> claims_text = DecodePart(token.substr(a + 1, b - a - 1));
  Result<std::string> signature = DecodePart(token.substr(b + 1));
  if (!header_text.has_value() || !claims_text.has_value() || !signature.has_value()) {
    return kErrTokenMalformed;
  }
  Result<value::Value> header = json::Read(*header_text);
  if (!header.has_value() || !header->is_map()) return kErrTokenMalformed;
  const value::Value* alg_v = header->AsMap().Find("alg");
  std::string alg = alg_v != nullptr && alg_v->is_string() ? std::string(alg_v->AsString()) : "";

  Result<std::string> k = key(alg);
  if (!k.has_value()) return k.error();
  const EVP_MD* md = Digest(alg);
  if (md == nullptr) return kErrTokenSignature;  // a key function that took an unknown alg
  std::string want = Mac(md, *k, token.substr(0, b));
  if (want.size() != signature->size() ||
      CRYPTO_memcmp(want.data(), signature->data(), want.size()) != 0) {
    return kErrTokenSignature;
  }

  Result<value::Value> claims = json::Read(*claims_text);
  if (!claims.has_value() || !claims->is_map()) return kErrTokenMalformed;
  const value::Map m = claims->AsMap();
  UserClaims out = NewUserClaims();
  Result<UserSessionInfo> session = UserSessionInfo::FromValue(*claims);
  if (!session.has_value()) return session.error();
  *out.Session = std::move(*session);
  RegisteredClaims& reg = *out.Registered;
  auto text = [&](std::string_view k2, std::string& dst) {
    if (const value::Value* v = m.Find(k2); v != nullptr && v->is_string()) dst = v->AsString();
  };
  text("iss", reg.Issuer);
  text("sub", reg.Subject);
  text("jti", reg.ID);
  if (const value::Value* aud = m.Find("aud"); aud != nullptr) {
    if (aud->is_string()) reg.Audience.emplace_back(aud->AsString());
    if (aud->is_list()) {
      for (const value::Value& v : aud->Items()) reg.Audience.emplace_back(v.AsString());
    }
  }
  Error err;
  reg.ExpiresAt = NumericDate(m, "exp", err);
  reg.NotBefore = NumericDate(m, "nbf", err);
  reg.IssuedAt = NumericDate(m, "iat", err);
  if (err) return err;
  int64_t now = runtime::WallNowUnixSeconds();
  if (reg.ExpiresAt && now >= *reg.ExpiresAt) return kErrTokenExpired;
  if (reg.NotBefore && now < *reg.NotBefore) return kErrTokenNotValidYet;
  return out;
}

Result<std::string> SignToken(const UserClaims& claims, std::string_view alg,
                              std::string_view key) {
  const EVP_MD* md = Digest(alg);
  if (md == nullptr) return errors::New("unsupported signing method " + std::string(alg));
  value::Map header{{"alg", alg}, {"typ", "JWT"}};
  value::Map body = claims.Session->ToValue().AsMap();
  const RegisteredClaims& reg = *claims.Registered;
  if (!reg.Issuer.empty()) body.Put("iss", reg.Issuer);
  if (!reg.Subject.empty()) body.Put("sub", reg.Subject);
  if (!reg.ID.empty()) body.Put("jti", reg.ID);
  if (reg.ExpiresAt) body.Put("exp", *reg.ExpiresAt);
  if (reg.NotBefore) body.Put("nbf", *reg.NotBefore);
  if (reg.IssuedAt) body.Put("iat", *reg.IssuedAt);
  std::string signing = util::EncodeBase64URL(json::Write(header).value()) + "." +
                        util::EncodeBase64URL(json::Write(body).value());
  std::string sig = Mac(md, key, signing);
  return signing + "." + util::EncodeBase64URL(sig);
}

}  // namespace qx::security
