// Ordered name/value lists: the entry type and list shared by query and form arguments,
// ordinary headers, cookies and trailer names, and `Args`, the arguments of a query string
// or form body.
//
// Storage is reused: Reset keeps every entry's key and value memory, and the next entry added
// takes over the memory of the first free slot, so a reused list allocates nothing once grown.
// Every key and value held is the list's own copy; views handed out are valid until the next
// change. Names are compared byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/io/io.h"

namespace qx::http {

// One entry: key, value and whether the key stood alone (no "=").
struct ArgsKV {
  std::string key;
  std::string value;
  bool no_value = false;
};

class KVList {
 public:
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  ArgsKV& operator[](size_t i) { return kv_[i]; }
  const ArgsKV& operator[](size_t i) const { return kv_[i]; }
  ArgsKV* begin() { return kv_.data(); }
  ArgsKV* end() { return kv_.data() + len_; }
  const ArgsKV* begin() const { return kv_.data(); }
  const ArgsKV* end() const { return kv_.data() + len_; }

  // One entry longer: a former entry's storage is reused (emptied) when there is one.
  ArgsKV& Alloc();
  // One entry shorter (undoes an Alloc whose entry was not needed).
  void ReleaseLast() {
    if (len_ > 0) --len_;
  }
  // Appends a copy; with no_value the value is emptied.
  ArgsKV& Append(std::string_view key, std::string_view value, bool no_value = false);
  // The first entry with the key takes the value; without one, appends.
  ArgsKV& Set(std::string_view key, std::string_view value, bool no_value = false);
  // Removes every entry with the key; the rest keep their order.
  void DelAll(std::string_view key);
  // Removes entry i; the rest keep their order.
  void RemoveAt(size_t i);
  const ArgsKV* Find(std::string_view key) const;
  ArgsKV* Find(std::string_view key);
  std::optional<std::string_view> Peek(std::string_view key) const;
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  // This list becomes a copy of src, in this list's own storage.
  void CopyFrom(const KVList& src);
  void Reset() { len_ = 0; }
  // Cuts the list to n entries (n <= size()), keeping the storage of the rest.
  void Truncate(size_t n) { len_ = n < len_ ? n : len_; }

 private:
  std::vector<ArgsKV> kv_;
  size_t len_ = 0;
};

// Appends the keys of a list with `sep` between neighbours.
// An empty list, for views of lists that were never made.
inline const KVList kNoKVs{};

void AppendKeys(std::string& dst, const KVList& list, std::string_view sep);

extern const Error kErrNoArgValue;  // "no Args value for the given key"

class Args {
 public:
  // Adding always appends; setting replaces the first pair with the key (later pairs with the
  // key stay) or appends.
  void Add(std::string_view key, std::string_view value) { args_.Append(key, value); }
  void AddNoValue(std::string_view key) { args_.Append(key, {}, true); }
  void Set(std::string_view key, std::string_view value) { args_.Set(key, value); }
  void SetNoValue(std::string_view key) { args_.Set(key, {}, true); }
  void Del(std::string_view key) { args_.DelAll(key); }

  // The value of the first pair with the key (empty for a key without value), or none.
  std::optional<std::string_view> Peek(std::string_view key) const { return args_.Peek(key); }
  // The values of every pair with the key, in order.
  std::vector<std::string_view> PeekMulti(std::string_view key) const;
  bool Has(std::string_view key) const { return args_.Has(key); }

  // An empty or missing value gives kErrNoArgValue, else ParseUint of the value.
  Result<int64_t> GetUint(std::string_view key) const;
  int64_t GetUintOrZero(std::string_view key) const;
  void SetUint(std::string_view key, int64_t value);
  Result<double> GetUfloat(std::string_view key) const;
  double GetUfloatOrZero(std::string_view key) const;
  // True for "1", "t", "T", "y", "Y", "yes", "Yes", "YES", "true", "True" and "TRUE".
  bool GetBool(std::string_view key) const;

  // Replaces all pairs by those of a query string or form body: pieces split at "&", key and
  // value at the first "=", both percent-decoded ("+" is a blank); empty pieces are dropped.
  void Parse(std::string_view text);
  void ParseBytes(std::string_view text) { Parse(text); }

  // The pairs encoded, in this Args' scratch storage.
  std::string_view QueryString();
  std::string String() { return std::string(QueryString()); }
  void AppendBytes(std::string& dst) const;
  Result<size_t> WriteTo(io::Writer& w);

  // fn(key, value) for every pair in order.
  template <class F>
  void VisitAll(F&& fn) const {
    for (const ArgsKV& kv : args_) fn(std::string_view(kv.key), std::string_view(kv.value));
  }
  size_t Len() const { return args_.size(); }
  void Reset() { args_.Reset(); }
  void CopyTo(Args& dst) const { dst.args_.CopyFrom(args_); }
  // Stable sort by key, then value: a pair is smaller only when cmp returns exactly -1.
  void Sort(const std::function<int(std::string_view, std::string_view)>& cmp);

  const KVList& list() const { return args_; }

 private:
  KVList args_;
  std::string buf_;
};

}  // namespace qx::http
