#include "loader/redact.h"

#include <algorithm>
#include <cctype>

#include "platform/format/format.h"
#include "platform/value/value.h"

namespace qx::loader {
namespace {

bool ContainsFold(std::string_view s, std::string_view part) {
  return std::search(s.begin(), s.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != s.end();
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ContainsFold(a, b);
}

}  // namespace

bool IsCredentialHeader(std::string_view name) {
  return EqualFold(name, "authorization") || EqualFold(name, "proxy-authorization") ||
         EqualFold(name, "cookie") || ContainsFold(name, "token") || ContainsFold(name, "secret") ||
         ContainsFold(name, "key");
}

std::string MaskedHeaderMaps(const std::vector<std::map<std::string, std::string>>& maps) {
  value::List list;
  for (const auto& m : maps) {
    value::Map shown;
    for (const auto& [name, v] : m) {
      shown.Put(name, IsCredentialHeader(name) ? value::Value(kMasked) : value::Value(v));
    }
    list.Append(value::Value(shown));
  }
  return format::Sprintf("%v", list);
}

std::string MaskHeaderBlock(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  size_t pos = 0;
  bool first = true;
  while (pos < message.size()) {
    size_t end = message.find('\n', pos);
    const size_t next = end == std::string_view::npos ? message.size() : end + 1;
    std::string_view line = message.substr(pos, next - pos);
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    if (bare.empty()) {  // the blank line: the rest is the body
      out.append(message.substr(pos));
      return out;
    }
    const size_t colon = bare.find(':');
    if (!first && colon != std::string_view::npos && IsCredentialHeader(bare.substr(0, colon))) {
      out.append(bare.substr(0, colon + 1));
      out.push_back(' ');
      out.append(kMasked);
      out.append(line.substr(bare.size()));
    } else {
      out.append(line);
    }
    first = false;
    pos = next;
  }
  return out;
}

}  // namespace qx::loader
