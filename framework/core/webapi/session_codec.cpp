#include "framework/core/webapi/session_codec.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <optional>

#include "framework/core/errors/errors.h"
#include "framework/core/util/base64url.h"
#include "framework/core/util/strings.h"
#include "platform/runtime/time.h"

namespace qx::webapi {

const Error kErrSessionNotValid = NewError("securecookie: the value is not valid");

SessionCodec::SessionCodec(std::string auth_secret, std::string encrypt_secret)
    : auth_(std::move(auth_secret)) {
  SHA256(reinterpret_cast<const unsigned char*>(encrypt_secret.data()), encrypt_secret.size(),
         key_);
}

Result<std::string> SessionCodec::Encode(std::string_view name, std::string_view plain) const {
  unsigned char nonce[12];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return errors::New("secure random source failed");
  std::string sealed(reinterpret_cast<char*>(nonce), sizeof nonce);
  std::string cipher(plain.size(), '\0');
  unsigned char tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key_, nonce) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, nullptr, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return errors::New("session encryption failed");
  sealed += cipher;
  sealed.append(reinterpret_cast<char*>(tag), 16);
  std::string body =
      std::to_string(runtime::WallNowUnixSeconds()) + "|" + util::EncodeBase64URL(sealed);
  return util::EncodeBase64URL(body + "|" + Mac(name, body));
}

Result<std::string> SessionCodec::Decode(std::string_view name, std::string_view value,
                                         int64_t max_age) const {
  std::optional<std::string> raw = util::DecodeBase64URL(value);
  if (!raw) return kErrSessionNotValid;
  // The MAC is binary and may hold '|': it is the fixed-size tail.
  if (raw->size() < 34 || (*raw)[raw->size() - 33] != '|') return kErrSessionNotValid;
  size_t b = raw->size() - 33;
  size_t a = raw->find('|');
  if (a >= b) return kErrSessionNotValid;
  std::string body = raw->substr(0, b);
  std::string mac = raw->substr(b + 1);
  std::string want = Mac(name, body);
  if (mac.size() != want.size() || CRYPTO_memcmp(mac.data(), want.data(), want.size()) != 0) {
    return kErrSessionNotValid;
  }
  Result<int64_t> stamp = util::ToInt64(body.substr(0, a));
  if (!stamp.has_value()) return kErrSessionNotValid;
  // The age, not the stamp plus the maximum age: a maximum near the int64 range would
  // overflow that sum.
  if (max_age > 0 && runtime::WallNowUnixSeconds() - *stamp > max_age) return kErrSessionNotValid;
  std::optional<std::string> sealed = util::DecodeBase64URL(std::string_view(body).substr(a + 1));
  if (!sealed || sealed->size() < 28) return kErrSessionNotValid;
  const auto* p = reinterpret_cast<const unsigned char*>(sealed->data());
  size_t n = sealed->size() - 28;
  std::string plain(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key_, p) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, p + 12,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                const_cast<unsigned char*>(p + 12 + n)) == 1 &&
            EVP_DecryptFinal_ex(ctx, nullptr, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return kErrSessionNotValid;
  return plain;
}

std::string SessionCodec::Mac(std::string_view name, std::string_view body) const {
  std::string data(name);
  data.push_back('|');
  data.append(body);
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), auth_.data(), static_cast<int>(auth_.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace qx::webapi
