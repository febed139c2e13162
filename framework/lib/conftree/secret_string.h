// `SecretString`: a text that holds an optional display part and a secret part joined by
// "-->". Printing shows only the display part ("******" when the text has none); `Get` gives
// the secret. Records hold passwords and tokens as SecretString so that logs and JSON bodies
// that print them show only display parts.
//
//   SecretString s("$[[keystore.db]]-->hunter2");
//   s.String() == "$[[keystore.db]]";  s.Get() == "hunter2";
//   SecretString("hunter2").String() == "******"
//   SecretString::FromParts("$[[keystore.db]]", "a-->b").Get() == "a-->b"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qx::format {
struct Spec;
}

namespace qx::conftree {

// (display, secret): one part gives ("******", whole text); two or more give the first two.
std::pair<std::string, std::string> DecodeSecretString(std::string_view text);
std::string EncodeToSecretString(std::string_view display, std::string_view secret);

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string text) : text_(std::move(text)) {}
  // A display part and a secret kept whole, "-->" and all: a resolved reference's text is
  // the secret itself, not a text to split. raw() is EncodeToSecretString(display, secret).
  static SecretString FromParts(std::string_view display, std::string_view secret);

  // The secret part.
  std::string Get() const;
  // The display part.
  std::string String() const;
  // The display part as a JSON string, escaped as every JSON text the system writes
  // (json::AppendString: HTML characters escaped, bytes that are not UTF-8 as \ufffd).
  std::string MarshalJSON() const;
  // The display part as text.
  std::string MarshalYAML() const { return String(); }
  // Input forms store the text unchanged (nothing is split or masked on input).
  void UnmarshalText(std::string text) {
    text_ = std::move(text);
    display_size_.reset();
  }
  // The stored text, display and secret joined.
  const std::string& raw() const { return text_; }

  friend bool operator==(const SecretString&, const SecretString&) = default;

 private:
  std::string text_;
  // FromParts: the display part's length in text_; the secret is all after its "-->".
  std::optional<size_t> display_size_;
};

// %v and %s print the display part.
void QxFormat(std::string& out, const SecretString& s, const format::Spec& verb_spec);

}  // namespace qx::conftree
