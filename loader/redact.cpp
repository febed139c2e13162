#include "loader/redact.h"

#include <algorithm>
#include <cctype>

#include "framework/core/util/net/url.h"
#include "platform/base/ascii.h"
#include "platform/format/format.h"
#include "platform/value/value.h"

namespace qx::loader {
namespace {

bool ContainsFold(std::string_view s, std::string_view part) {
  return std::search(s.begin(), s.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != s.end();
}

}  // namespace

bool IsCredentialHeader(std::string_view name) {
  return EqualFoldASCII(name, "authorization") || EqualFoldASCII(name, "proxy-authorization") ||
         EqualFoldASCII(name, "cookie") || ContainsFold(name, "token") ||
         ContainsFold(name, "secret") || ContainsFold(name, "key");
}

std::string MaskedHeaderMaps(const std::vector<domain::HeaderMap>& maps) {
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

std::string MaskURL(std::string_view url) {
  std::string out = util::MaskURLUserInfo(url);
  const size_t query = out.find('?');
  if (query == std::string::npos) return out;
  const size_t fragment = out.find('#', query);
  const size_t end = fragment == std::string::npos ? out.size() : fragment;
  std::string masked = out.substr(0, query + 1);
  size_t pos = query + 1;
  while (pos <= end) {
    size_t amp = out.find('&', pos);
    if (amp == std::string::npos || amp > end) amp = end;
    std::string_view arg = std::string_view(out).substr(pos, amp - pos);
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    if (eq != std::string_view::npos &&
        (IsCredentialHeader(name) || EqualFoldASCII(name, "password"))) {
      masked.append(arg.substr(0, eq + 1));
      masked.append(kMasked);
    } else {
      masked.append(arg);
    }
    if (amp < end) masked.push_back('&');
    pos = amp + 1;
  }
  masked.append(std::string_view(out).substr(end));
  return masked;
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
    } else if (first) {
      // The request line: "METHOD target VERSION"; a status line holds no URL.
      const size_t sp = bare.find(' ');
      const size_t sp2 = sp == std::string_view::npos ? sp : bare.find(' ', sp + 1);
      if (sp2 == std::string_view::npos) {
        out.append(line);
      } else {
        out.append(bare.substr(0, sp + 1));
        out.append(MaskURL(bare.substr(sp + 1, sp2 - sp - 1)));
        out.append(line.substr(sp2));
      }
    } else {
      out.append(line);
    }
    first = false;
    pos = next;
  }
  return out;
}

namespace {

// One line of block-style YAML: its indentation, whether it is a list entry ("- "), and the
// key before ": " (quotes removed) with the text after it.
struct YAMLLine {
  size_t indent = 0;
  std::string_view key;
  size_t value_at = std::string_view::npos;  // where the value starts in the line
};

YAMLLine ReadYAMLLine(std::string_view line) {
  YAMLLine l;
  while (l.indent < line.size() && line[l.indent] == ' ') ++l.indent;
  size_t at = l.indent;
  if (line.substr(at, 2) == "- ") at += 2;
  std::string_view rest = line.substr(at);
  size_t colon = rest.find(':');
  if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
    size_t close = rest.find(rest[0], 1);
    if (close == std::string_view::npos) return l;
    l.key = rest.substr(1, close - 1);
    colon = rest.find(':', close);
  } else if (colon != std::string_view::npos) {
    l.key = rest.substr(0, colon);
  }
  if (colon == std::string_view::npos) return l;
  l.value_at = at + colon + 1;
  return l;
}

// Keys whose value is a URL that may carry a password or a token.
bool IsURLKey(std::string_view key) { return key == "url" || key == "default_endpoint"; }

// A scalar holding a URL, as written in the YAML (plain or in quotes), with the URL masked.
std::string MaskURLScalar(std::string_view scalar) {
  const size_t start = scalar.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::string(scalar);
  std::string out(scalar.substr(0, start));
  std::string_view text = scalar.substr(start);
  const char quote = text.front();
  if ((quote == '"' || quote == '\'') && text.size() >= 2 && text.back() == quote) {
    out.push_back(quote);
    out += MaskURL(text.substr(1, text.size() - 2));
    out.push_back(quote);
  } else {
    out += MaskURL(text);
  }
  return out;
}

}  // namespace

std::string MaskYAMLCredentials(std::string_view yaml) {
  enum class Block { kNone, kHeaders, kAuth };
  Block block = Block::kNone;
  size_t block_indent = 0;
  std::string out;
  out.reserve(yaml.size());
  size_t pos = 0;
  while (pos < yaml.size()) {
    const size_t end = yaml.find('\n', pos);
    const size_t next = end == std::string_view::npos ? yaml.size() : end + 1;
    std::string_view line = yaml.substr(pos, next - pos);
    pos = next;
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
    const YAMLLine l = ReadYAMLLine(bare);
    if (block != Block::kNone && l.indent <= block_indent && !bare.empty()) block = Block::kNone;
    const bool secret = l.value_at != std::string_view::npos &&
                        ((block == Block::kHeaders && IsCredentialHeader(l.key)) ||
                         (block == Block::kAuth && EqualFoldASCII(l.key, "password")));
    if (secret && l.value_at < bare.size()) {
      out.append(bare.substr(0, l.value_at));
      out.push_back(' ');
      out.append(kMasked);
      out.append(line.substr(bare.size()));
      continue;
    }
    if (l.value_at != std::string_view::npos && IsURLKey(l.key)) {
      out.append(bare.substr(0, l.value_at));
      out.append(MaskURLScalar(bare.substr(l.value_at)));
      out.append(line.substr(bare.size()));
      continue;
    }
    out.append(line);
    if (block == Block::kNone && l.value_at != std::string_view::npos) {
      const bool opens = bare.find_first_not_of(' ', l.value_at) == std::string_view::npos;
      if (opens && l.key == "headers") {
        block = Block::kHeaders;
        block_indent = l.indent;
      } else if (opens && (l.key == "basic_auth" || l.key == "default_basic_auth")) {
        block = Block::kAuth;
        block_indent = l.indent;
      }
    }
  }
  return out;
}

}  // namespace qx::loader
