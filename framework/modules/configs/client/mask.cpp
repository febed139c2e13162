#include "framework/modules/configs/client/mask.h"

#include "framework/core/config/mask.h"
#include "platform/format/format.h"
#include "platform/json/json.h"

namespace qx::configs::client {

namespace {

constexpr std::string_view kURLEnd = " \"'\n\t";

std::string MaskScheme(std::string_view text, std::string_view scheme) {
  std::string out;
  size_t from = 0;
  while (true) {
    size_t at = text.find(scheme, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out += "***";
    size_t end = text.find_first_of(kURLEnd, at + scheme.size());
    if (end == std::string_view::npos) return out;
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

// Masks the secret-looking members and the file contents at every depth; the keystore
// entries' `value` members are masked by their parent's path.
value::Value MaskAnswerValue(const value::Value& v, bool in_keystore) {
  if (v.is_list()) {
    value::List l;
    for (const value::Value& e : v.Items()) l.Append(MaskAnswerValue(e, false));
    return value::Value(std::move(l));
  }
  if (!v.is_map()) return v;
  value::Map m;
  for (const value::MapEntry& e : v.Entries()) {
    if (e.key == "keystore") {
      value::Map entries;
      for (const value::MapEntry& k : e.value.Entries()) {
        entries.Put(k.key, MaskAnswerValue(k.value, true));
      }
      m.Put(e.key, e.value.is_map() ? value::Value(std::move(entries)) : e.value);
      continue;
    }
    const bool secret =
        (in_keystore && e.key == "value") || e.key == "content" ||
        (!e.value.is_map() && !e.value.is_list() && ::qx::config::IsSecretKey(e.key));
    m.Put(e.key,
          secret ? value::Value(::qx::config::kMaskedValue) : MaskAnswerValue(e.value, false));
  }
  return value::Value(std::move(m));
}

}  // namespace

std::string MaskURLs(std::string_view text) {
  return MaskScheme(MaskScheme(text, "https://"), "http://");
}

std::string MaskSyncAnswer(std::string_view body) {
  Result<value::Value> doc = json::Read(body, json::ReadOptions{.exact_integers = true});
  if (!doc) return format::Sprintf("<%d bytes, not JSON>", body.size());
  Result<std::string> text = json::Write(MaskAnswerValue(*doc, false));
  return text ? *text : format::Sprintf("<%d bytes>", body.size());
}

}  // namespace qx::configs::client
