#include "framework/core/util/json.h"

#include "platform/json/json.h"

namespace qx::util {

Result<std::string> ToJSONBytes(const value::Value& v) { return json::Write(v); }

std::string MustToJSONBytes(const value::Value& v) {
  Result<std::string> r = json::Write(v);
  if (!r) throw Panic(r.error());
  return std::move(r).value();
}

std::string MustToJSON(const value::Value& v) { return MustToJSONBytes(v); }

Error FromJSONBytes(std::string_view bytes, value::Value* target) {
  if (bytes.empty()) return Error();
  json::ReadOptions opts;
  opts.exact_integers = true;
  Result<value::Value> r = json::Read(bytes, opts);
  if (!r) return r.error();
  *target = std::move(r).value();
  return Error();
}

std::string ToJson(const value::Value& v, bool indent) {
  if (v.is_null()) return "";
  Result<std::string> r = indent ? json::WriteIndent(v, " ", " ") : json::Write(v);
  return r ? std::move(r).value() : std::string();
}

}  // namespace qx::util
