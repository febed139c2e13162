// `SecureString`: secret bytes that never print themselves.
//
//   keystore::SecureString pw = keystore::NewSecureString(bytes);
//   Use(pw.Get());                       // the bytes
//   format::Sprintf("%v", pw);           // "<SecureString>", also with %+v and %#v
#pragma once

#include <string>
#include <string_view>

namespace qx::format {
struct Spec;
}

namespace qx::keystore {

class SecureString {
 public:
  SecureString() = default;
  explicit SecureString(std::string value) : value_(std::move(value)) {}

  // The secret bytes.
  const std::string& Get() const { return value_; }
  // The text form, plain or detailed: always "<SecureString>".
  std::string String() const { return "<SecureString>"; }

 private:
  std::string value_;
};

SecureString NewSecureString(std::string_view bytes);

// Every verb prints "<SecureString>".
void QxFormat(std::string& out, const SecureString& s, const format::Spec& verb_spec);

}  // namespace qx::keystore
