#include "framework/modules/configs/common/json_fields.h"

#include <limits>

#include "framework/core/errors/errors.h"
#include "framework/core/util/strings.h"
#include "platform/base/trim.h"
#include "platform/json/json.h"

namespace qx::configs::common::detail {

void AppendKey(std::string& out, std::string_view key) {
  json::AppendString(out, key);
  out.push_back(':');
}

void AppendInstance(std::string& out, const model::Instance& instance) {
  if (Error err = json::Append(out, instance.ToValue())) {
    // An Instance holds only texts, lists and maps of texts, so it always has a JSON form.
    out += "{}";
  }
}

ObjectWriter::ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

std::string& ObjectWriter::Member(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  AppendKey(out_, key);
  return out_;
}

void ObjectWriter::Text(std::string_view key, std::string_view v) {
  json::AppendString(Member(key), v);
}

void ObjectWriter::TextOmitEmpty(std::string_view key, std::string_view v) {
  if (!v.empty()) Text(key, v);
}

void ObjectWriter::Int(std::string_view key, int64_t v) { Member(key) += std::to_string(v); }

void ObjectWriter::IntOmitZero(std::string_view key, int64_t v) {
  if (v != 0) Int(key, v);
}

void ObjectWriter::Bool(std::string_view key, bool v) { Member(key) += v ? "true" : "false"; }

void ObjectWriter::BoolOmitFalse(std::string_view key, bool v) {
  if (v) Bool(key, v);
}

void ObjectWriter::Close() {
  if (closed_) return;
  closed_ = true;
  out_.push_back('}');
}

ObjectReader::ObjectReader(const value::Value& v, std::string_view what) : v_(v), what_(what) {
  if (!v_.is_map() && !v_.is_null()) {
    err_ = errors::Errorf("cannot read %s: want a JSON object", what_);
  }
}

void ObjectReader::Fail(Error err) {
  if (!err_) err_ = std::move(err);
}

Error ObjectReader::WrongKind(std::string_view key, std::string_view want) const {
  return errors::Errorf("cannot read %s: member %q must be %s", what_, key, want);
}

const value::Value* ObjectReader::Get(std::string_view key) {
  if (err_) return nullptr;
  const value::Value* m = v_.Find(key);
  return m && !m->is_null() ? m : nullptr;
}

void ObjectReader::Text(std::string_view key, std::string* out) {
  const value::Value* m = Get(key);
  if (!m) return;
  if (!m->is_string()) return Fail(WrongKind(key, "a string"));
  *out = std::string(m->AsString());
}

void ObjectReader::Int(std::string_view key, int64_t* out) {
  const value::Value* m = Get(key);
  if (!m) return;
  if (m->is_int()) {
    *out = m->AsInt();
  } else if (m->is_uint() && m->AsUint() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    *out = static_cast<int64_t>(m->AsUint());
  } else {
    Fail(WrongKind(key, "a 64-bit integer"));
  }
}

void ObjectReader::Bool(std::string_view key, bool* out) {
  const value::Value* m = Get(key);
  if (!m) return;
  if (!m->is_bool()) return Fail(WrongKind(key, "true or false"));
  *out = m->AsBool();
}

void ObjectReader::TextList(std::string_view key, std::vector<std::string>* out) {
  const value::Value* m = Get(key);
  if (!m) return;
  if (!m->is_list()) return Fail(WrongKind(key, "a list of strings"));
  out->clear();
  for (const value::Value& e : m->Items()) {
    if (!e.is_string()) return Fail(WrongKind(key, "a list of strings"));
    out->emplace_back(e.AsString());
  }
}

void ObjectReader::TextMap(std::string_view key, std::map<std::string, std::string>* out) {
  const value::Value* m = Object(key);
  if (!m) return;
  out->clear();
  for (const value::MapEntry& e : m->Entries()) {
    if (!e.value.is_string()) return Fail(WrongKind(key, "an object of strings"));
    (*out)[e.key] = std::string(e.value.AsString());
  }
}

const value::Value* ObjectReader::Object(std::string_view key) {
  const value::Value* m = Get(key);
  if (!m) return nullptr;
  if (!m->is_map()) {
    Fail(WrongKind(key, "an object"));
    return nullptr;
  }
  return m;
}

Result<value::Value> ParseDocument(std::string_view text) {
  if (TrimSpaces(text).empty()) return value::Value();
  return json::Read(text, json::ReadOptions{.exact_integers = true});
}

}  // namespace qx::configs::common::detail
