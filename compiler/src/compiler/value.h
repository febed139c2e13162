// The values the compiler produces: null, booleans, signed 64-bit integers, doubles, byte
// strings, lists and insertion-ordered mappings with text keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::compiler {

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kInt, kFloat, kString, kList, kMap };
  using Entry = std::pair<std::string, Value>;

  Value() = default;
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Float(double d);
  static Value String(std::string_view s);
  static Value List();
  static Value Map();
  // A mapping of plain data (what an object is as a value): its keys are data, which the host
  // must get back whole, so the writer quotes the keys it would otherwise split (yaml_writer.h).
  static Value DataMap();
  // A mapping of one entry.
  static Value MapOf(std::string key, Value value);

  Kind kind() const { return kind_; }
  bool boolean() const { return bool_; }
  int64_t integer() const { return int_; }
  double number() const { return float_; }
  const std::string& string() const { return string_; }
  const std::vector<Value>& list() const { return list_; }
  std::vector<Value>& list() { return list_; }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }
  // Whether this is a DataMap.
  bool data_keys() const { return data_keys_; }

  // Mappings: a new key is appended; an existing key keeps its place and takes `value`.
  void Set(std::string key, Value value);
  // Mappings: the value under `key`, or null.
  Value* Find(std::string_view key);
  void Append(Value value) { list_.push_back(std::move(value)); }

  // Compares contents: a DataMap equals a Map with the same entries.
  bool operator==(const Value& other) const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  bool data_keys_ = false;
  int64_t int_ = 0;
  double float_ = 0;
  std::string string_;
  std::vector<Value> list_;
  std::vector<Entry> entries_;
};

// A one-line form for messages and tests: {k: v, ...}, [a, b], strings in single quotes (a
// quote inside doubled), floats with a ".", null, true, false.
std::string FlowText(const Value& v);

}  // namespace qx::compiler
