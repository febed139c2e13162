#include "framework/lib/conftree/secret_string.h"

#include "platform/json/json.h"

namespace qx::conftree {

std::pair<std::string, std::string> DecodeSecretString(std::string_view text) {
  size_t at = text.find("-->");
  if (at == std::string_view::npos) return {"******", std::string(text)};
  std::string_view rest = text.substr(at + 3);
  size_t next = rest.find("-->");
  return {std::string(text.substr(0, at)), std::string(rest.substr(0, next))};
}

std::string EncodeToSecretString(std::string_view display, std::string_view secret) {
  std::string out(display);
  out += "-->";
  out += secret;
  return out;
}

SecretString SecretString::FromParts(std::string_view display, std::string_view secret) {
  SecretString s(EncodeToSecretString(display, secret));
  s.display_size_ = display.size();
  return s;
}

std::string SecretString::Get() const {
  if (display_size_) return text_.substr(*display_size_ + 3);
  return DecodeSecretString(text_).second;
}

std::string SecretString::String() const {
  if (display_size_) return text_.substr(0, *display_size_);
  return DecodeSecretString(text_).first;
}

std::string SecretString::MarshalJSON() const {
  std::string out;
  json::AppendString(out, String());
  return out;
}

void QxFormat(std::string& out, const SecretString& s, const format::Spec&) { out += s.String(); }

}  // namespace qx::conftree
