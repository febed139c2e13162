#include "domain/response_parts.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::domain {
namespace {

constexpr std::string_view kCtx = "_ctx";

// The next "."-separated segment of path from `at`, moving `at` past it; nullopt at the end.
std::optional<std::string_view> NextSegment(std::string_view path, size_t& at) {
  if (at > path.size()) return std::nullopt;
  const size_t dot = path.find('.', at);
  const size_t end = dot == std::string_view::npos ? path.size() : dot;
  std::string_view seg = path.substr(at, end - at);
  at = end + 1;
  return seg;
}

void AddPaths(ResponseParts& parts, const value::Map& keyed) {
  for (const value::MapEntry& e : keyed) parts |= PartsReadBy(e.key);
}

void AddFields(ResponseParts& parts, const conditions::HeapOptional<conditions::Fields>& fields) {
  if (fields) AddPaths(parts, fields->fields());
}

void AddList(ResponseParts& parts,
             const conditions::HeapOptional<std::vector<std::string>>& paths) {
  if (!paths) return;
  for (const std::string& p : *paths) parts |= PartsReadBy(p);
}

}  // namespace

ResponseParts PartsReadBy(std::string_view path) {
  // The whole path as a top-level key first, as documents resolve paths: only "_ctx" itself
  // is one of the response context's.
  size_t at = 0;
  if (NextSegment(path, at) != kCtx) return ResponseParts::None();
  const std::optional<std::string_view> second = NextSegment(path, at);
  if (second == "elapsed") return ResponseParts::None();
  if (second != "response") return ResponseParts::All();
  const std::optional<std::string_view> third = NextSegment(path, at);
  if (third == "status") return ResponseParts::None();
  ResponseParts parts = ResponseParts::None();
  if (third == "body_length") {
    parts.body_length = true;
  } else if (third == "header") {
    parts.header = true;
  } else if (third == "body") {
    parts.body = true;
  } else if (third == "body_json") {
    parts.body_json = true;
  } else {
    return ResponseParts::All();
  }
  return parts;
}

ResponseParts PartsReadBy(const conditions::Config& c) {
  ResponseParts parts = ResponseParts::None();
  AddFields(parts, c.Equals);
  AddFields(parts, c.Contains);
  AddFields(parts, c.Regexp);
  AddFields(parts, c.Range);
  AddFields(parts, c.ConsumerHasLag);
  AddFields(parts, c.LengthEquals);
  if (c.Prefix) AddPaths(parts, *c.Prefix);
  if (c.Suffix) AddPaths(parts, *c.Suffix);
  if (c.Network) AddPaths(parts, *c.Network);
  if (c.IN) AddPaths(parts, *c.IN);
  AddList(parts, c.Exists);
  AddList(parts, c.QueueHasLag);
  AddList(parts, c.ClusterAvailable);
  if (c.OR) {
    for (const conditions::Config& inner : *c.OR) parts |= PartsReadBy(inner);
  }
  if (c.AND) {
    for (const conditions::Config& inner : *c.AND) parts |= PartsReadBy(inner);
  }
  if (c.NOT) parts |= PartsReadBy(*c.NOT);
  return parts;
}

ResponseParts PartsReadBy(const RequestItem& item) {
  ResponseParts parts = ResponseParts::None();
  for (const TextMap& m : item.register_) {
    for (const auto& [key, path] : m) parts |= PartsReadBy(path);
  }
  if (item.assert_) parts |= PartsReadBy(*item.assert_);
  return parts;
}

}  // namespace qx::domain
