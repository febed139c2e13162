// Writing and reading the wire records of the managed-configuration protocol.
//
// The records go out with their members in a fixed order (not sorted), so they are written by
// hand through ObjectWriter; nested dynamic values (an Instance, a map of records) go through
// platform/json and so have their map keys sorted. Reading takes a parsed JSON document and
// checks each member's kind: a member that is missing or null reads as its empty value, a
// member of the wrong kind is an error naming it, unknown members are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/model/instance.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::configs::common::detail {

// Appends `"key":` (the key escaped as JSON text).
void AppendKey(std::string& out, std::string_view key);

// Appends one JSON object to `out`: '{' on construction, '}' on Close (or destruction).
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out);
  ~ObjectWriter() { Close(); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Each writes `"key":value`; the omit_* forms skip the member for the empty value.
  void Text(std::string_view key, std::string_view v);
  void TextOmitEmpty(std::string_view key, std::string_view v);
  void Int(std::string_view key, int64_t v);
  void IntOmitZero(std::string_view key, int64_t v);
  void Bool(std::string_view key, bool v);
  void BoolOmitFalse(std::string_view key, bool v);
  // Writes `"key":` and gives the buffer for the caller to append the value.
  std::string& Member(std::string_view key);
  void Close();

 private:
  std::string& out_;
  bool first_ = true;
  bool closed_ = false;
};

// Appends a JSON object whose members are the map's entries in ascending key order (the
// order std::map keeps), each value written by `write(out, value)`.
template <class T, class F>
void AppendSortedMap(std::string& out, const std::map<std::string, T>& m, F write);

// Appends the node description (sorted map keys, as platform/json writes them).
void AppendInstance(std::string& out, const model::Instance& instance);

// Appends a JSON array of the items, each written by `write(out, item)`.
template <class T, class F>
void AppendList(std::string& out, const std::vector<T>& items, F write);

// Reads members of one JSON object; the first failure sticks and later reads do nothing.
class ObjectReader {
 public:
  // `what` names the record in error texts. A value that is neither a map nor null fails.
  ObjectReader(const value::Value& v, std::string_view what);

  void Text(std::string_view key, std::string* out);
  void Int(std::string_view key, int64_t* out);
  void Bool(std::string_view key, bool* out);
  void TextList(std::string_view key, std::vector<std::string>* out);
  void TextMap(std::string_view key, std::map<std::string, std::string>* out);
  // The member as an object (null when missing or null); fails when it is another kind.
  const value::Value* Object(std::string_view key);
  // Records an error for the caller's own checks.
  void Fail(Error err);

  const Error& error() const { return err_; }

 private:
  const value::Value* Get(std::string_view key);
  Error WrongKind(std::string_view key, std::string_view want) const;

  const value::Value& v_;
  std::string what_;
  Error err_;
};

// Parses `text` into a document for ObjectReader (integers exact). Empty or blank text reads
// as null, so an empty body gives the empty record.
Result<value::Value> ParseDocument(std::string_view text);

// ParseDocument, then T::FromValue.
template <class T>
Result<T> FromJSONText(std::string_view text) {
  QX_ASSIGN_OR_RETURN(value::Value doc, ParseDocument(text));
  return T::FromValue(doc);
}

template <class T, class F>
void AppendList(std::string& out, const std::vector<T>& items, F write) {
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    write(out, items[i]);
  }
  out.push_back(']');
}

template <class T, class F>
void AppendSortedMap(std::string& out, const std::map<std::string, T>& m, F write) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, val] : m) {
    if (!first) out.push_back(',');
    first = false;
    AppendKey(out, key);
    write(out, val);
  }
  out.push_back('}');
}

}  // namespace qx::configs::common::detail
