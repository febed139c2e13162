#include "framework/lib/conftree/secret_string.h"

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

std::string SecretString::MarshalJSON() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : String()) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void QxFormat(std::string& out, const SecretString& s, const format::Spec&) {
  out += s.String();
}

}  // namespace qx::conftree
