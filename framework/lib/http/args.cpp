#include "framework/lib/http/args.h"

#include <algorithm>
#include <utility>

#include "framework/lib/http/conv.h"

namespace qx::http {

const Error kErrNoArgValue = NewError("no Args value for the given key");

// KVList

ArgsKV& KVList::Alloc() {
  if (len_ < kv_.size()) {
    ArgsKV& kv = kv_[len_++];
    kv.key.clear();
    kv.value.clear();
    kv.no_value = false;
    return kv;
  }
  kv_.emplace_back();
  ++len_;
  return kv_.back();
}

ArgsKV& KVList::Append(std::string_view key, std::string_view value, bool no_value) {
  // A list reset for the next message of a run meets the same names, and mostly the same
  // values, in the same places: what a reused entry holds already is not copied again (a new
  // entry holds nothing).
  ArgsKV& kv = len_ < kv_.size() ? kv_[len_] : kv_.emplace_back();
  ++len_;
  if (kv.key != key) kv.key.assign(key);
  if (no_value) {
    kv.value.clear();
  } else if (kv.value != value) {
    kv.value.assign(value);
  }
  kv.no_value = no_value;
  return kv;
}

ArgsKV& KVList::Set(std::string_view key, std::string_view value, bool no_value) {
  if (ArgsKV* kv = Find(key)) {
    if (no_value) {
      kv->value.clear();
    } else {
      kv->value.assign(value);
    }
    kv->no_value = no_value;
    return *kv;
  }
  return Append(key, value, no_value);
}

void KVList::DelAll(std::string_view key) {
  size_t j = 0;
  for (size_t i = 0; i < len_; ++i) {
    if (kv_[i].key != key) {
      if (i != j) std::swap(kv_[i], kv_[j]);
      ++j;
    }
  }
  len_ = j;
}

void KVList::RemoveAt(size_t i) {
  if (i >= len_) return;
  for (size_t k = i; k + 1 < len_; ++k) std::swap(kv_[k], kv_[k + 1]);
  --len_;
}

const ArgsKV* KVList::Find(std::string_view key) const {
  for (size_t i = 0; i < len_; ++i) {
    if (kv_[i].key == key) return &kv_[i];
  }
  return nullptr;
}

ArgsKV* KVList::Find(std::string_view key) {
  return const_cast<ArgsKV*>(static_cast<const KVList*>(this)->Find(key));
}

std::optional<std::string_view> KVList::Peek(std::string_view key) const {
  if (const ArgsKV* kv = Find(key)) return std::string_view(kv->value);
  return std::nullopt;
}

void KVList::CopyFrom(const KVList& src) {
  if (this == &src) return;
  len_ = 0;
  for (const ArgsKV& kv : src) Append(kv.key, kv.value, kv.no_value);
}

void AppendKeys(std::string& dst, const KVList& list, std::string_view sep) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) dst.append(sep);
    dst.append(list[i].key);
  }
}

// Args

std::vector<std::string_view> Args::PeekMulti(std::string_view key) const {
  std::vector<std::string_view> out;
  for (const ArgsKV& kv : args_) {
    if (kv.key == key) out.emplace_back(kv.value);
  }
  return out;
}

Result<int64_t> Args::GetUint(std::string_view key) const {
  std::optional<std::string_view> v = Peek(key);
  if (!v || v->empty()) return kErrNoArgValue;
  return ParseUint(*v);
}

int64_t Args::GetUintOrZero(std::string_view key) const {
  Result<int64_t> r = GetUint(key);
  return r ? *r : 0;
}

void Args::SetUint(std::string_view key, int64_t value) {
  if (value < 0) throw Panic("BUG: int must be positive");
  char buf[20];
  int i = 20;
  do {
    buf[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  Set(key, std::string_view(buf + i, 20 - i));
}

Result<double> Args::GetUfloat(std::string_view key) const {
  std::optional<std::string_view> v = Peek(key);
  if (!v || v->empty()) return kErrNoArgValue;
  return ParseUfloat(*v);
}

double Args::GetUfloatOrZero(std::string_view key) const {
  Result<double> r = GetUfloat(key);
  return r ? *r : 0;
}

bool Args::GetBool(std::string_view key) const {
  std::optional<std::string_view> v = Peek(key);
  if (!v) return false;
  static constexpr std::string_view kTrue[] = {"1",   "t",   "T",    "y",    "Y",   "yes",
                                               "Yes", "YES", "true", "True", "TRUE"};
  return std::find(std::begin(kTrue), std::end(kTrue), *v) != std::end(kTrue);
}

void Args::Parse(std::string_view text) {
  // Copy first: the text may be a view into this Args' own storage.
  if (text.data() != buf_.data()) buf_.assign(text);
  std::string_view s(buf_.data(), text.size());
  args_.Reset();
  while (!s.empty()) {
    size_t amp = s.find('&');
    std::string_view piece = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
    if (piece.empty()) continue;
    ArgsKV& kv = args_.Alloc();
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      DecodeArgAppend(kv.key, piece);
      kv.no_value = true;
    } else {
      DecodeArgAppend(kv.key, piece.substr(0, eq));
      DecodeArgAppend(kv.value, piece.substr(eq + 1));
    }
    if (kv.key.empty() && kv.value.empty()) args_.ReleaseLast();
  }
}

void Args::AppendBytes(std::string& dst) const {
  for (size_t i = 0; i < args_.size(); ++i) {
    const ArgsKV& kv = args_[i];
    if (i > 0) dst.push_back('&');
    AppendQuotedArg(dst, kv.key);
    if (!kv.no_value) {
      dst.push_back('=');
      if (!kv.value.empty()) AppendQuotedArg(dst, kv.value);
    }
  }
}

std::string_view Args::QueryString() {
  buf_.clear();
  AppendBytes(buf_);
  return buf_;
}

Result<size_t> Args::WriteTo(io::Writer& w) { return w.Write(QueryString()); }

void Args::Sort(const std::function<int(std::string_view, std::string_view)>& cmp) {
  std::stable_sort(args_.begin(), args_.end(), [&](const ArgsKV& a, const ArgsKV& b) {
    int k = cmp(a.key, b.key);
    if (k == -1) return true;
    if (k == 0) return cmp(a.value, b.value) == -1;
    return false;
  });
}

}  // namespace qx::http
