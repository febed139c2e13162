#include "framework/lib/keystore/sealed.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace qx::keystore::detail {

const Error kErrRandomSource = NewError("the secure random source failed");

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Result<std::string> DeriveKey(std::string_view password, std::string_view salt) {
  std::string key(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), U(salt),
                        static_cast<int>(salt.size()), kIterations, EVP_sha512(),
                        static_cast<int>(key.size()), U(key)) != 1) {
    return NewError("key derivation failed");
  }
  return key;
}

}  // namespace

Result<std::string> Seal(std::string_view password, std::string_view plaintext) {
  std::string out(kSaltSize + kNonceSize, '\0');
  unsigned char* salt = U(out);
  unsigned char* nonce = salt + kSaltSize;
  if (RAND_bytes(nonce, kNonceSize) != 1 || RAND_bytes(salt, kSaltSize) != 1) {
    return kErrRandomSource;
  }
  Result<std::string> key = DeriveKey(password, std::string_view(out.data(), kSaltSize));
  if (!key) return key.error();
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, U(*key),
                         U(std::string_view(out).substr(kSaltSize, kNonceSize))) != 1) {
    return NewError("could not create the keystore cipher to encrypt, error: cipher set-up failed");
  }
  const size_t head = out.size();
  out.resize(head + plaintext.size() + kTagSize);
  int len = 0;
  if (EVP_EncryptUpdate(ctx.get(), U(out) + head, &len, U(plaintext),
                        static_cast<int>(plaintext.size())) != 1) {
    return NewError("could not read unencrypted data, error: encryption failed");
  }
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), U(out) + head + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, U(out) + head + len + fin) !=
          1) {
    return NewError("could not read unencrypted data, error: encryption failed");
  }
  out.resize(head + len + fin + kTagSize);
  return out;
}

Result<std::string> Open(std::string_view password, std::string_view sealed) {
  // Salt, nonce and at least one byte of sealed data, or the record says nothing to decrypt.
  if (sealed.size() <= kSaltSize + kNonceSize) {
    return NewError("missing information in the file for decrypting the keystore");
  }
  std::string_view salt = sealed.substr(0, kSaltSize);
  std::string_view nonce = sealed.substr(kSaltSize, kNonceSize);
  std::string_view body = sealed.substr(kSaltSize + kNonceSize);
  // Sealed data shorter than its tag cannot be authentic; checked before the tag is sliced.
  if (body.size() < kTagSize) {
    return NewError("could not decrypt keystore data: message authentication failed");
  }
  std::string_view cipher = body.substr(0, body.size() - kTagSize);
  std::string tag(body.substr(body.size() - kTagSize));
  Result<std::string> key = DeriveKey(password, salt);
  if (!key) {
    return NewError("could not create the keystore cipher to decrypt the data: " +
                    std::string(key.error().Message()));
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, U(*key), U(nonce)) != 1) {
    return NewError(
        "could not create the keystore cipher to decrypt the data: cipher set-up failed");
  }
  std::string out(cipher.size() + 16, '\0');
  int len = 0;
  int fin = 0;
  if (EVP_DecryptUpdate(ctx.get(), U(out), &len, U(cipher), static_cast<int>(cipher.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, U(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), U(out) + len, &fin) != 1) {
    return NewError("could not decrypt keystore data: message authentication failed");
  }
  out.resize(len + fin);
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  static const Error kErrBase64 = NewError("illegal base64 data");
  if (text.size() % 4 != 0) return kErrBase64;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/';
    if (c == '=') {
      if (i + 2 < text.size()) return kErrBase64;  // padding only in the last two places
      ++pad;
    } else if (!alpha || pad != 0) {
      return kErrBase64;
    }
  }
  std::string out(text.size() / 4 * 3, '\0');
  if (text.empty()) return out;
  const int n = EVP_DecodeBlock(U(out), U(text), static_cast<int>(text.size()));
  if (n < 0) return kErrBase64;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace qx::keystore::detail
