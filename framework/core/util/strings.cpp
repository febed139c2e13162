#include "framework/core/util/strings.h"

#include <openssl/rand.h>
#include <re2/re2.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <random>

#include "framework/core/errors/errors.h"
#include "framework/core/util/md5.h"
#include "framework/core/util/names.h"
#include "framework/lib/bufferpool/pool.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"

namespace qx::util {

namespace {

constexpr size_t kPooledJoinThreshold = 100;

}  // namespace

bool ContainStr(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}
bool PrefixStr(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool SuffixStr(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

bool ContainsAnyInArray(std::string_view s, const std::vector<std::string>& parts) {
  for (const std::string& p : parts) {
    if (ContainStr(s, p)) return true;
  }
  return false;
}

bool SuffixAnyInArray(std::string_view s, const std::vector<std::string>& suffixes) {
  for (const std::string& p : suffixes) {
    if (s.ends_with(p)) return true;
  }
  return false;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view TrimLeftStr(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

std::string_view TrimRightStr(std::string_view s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

std::string_view SubString(std::string_view s, int64_t start, int64_t length) {
  const int64_t n = static_cast<int64_t>(s.size());
  if (start < 0) start = 0;
  if (start > n) start = n;
  if (length < 0) length = 0;
  int64_t end = length > n - start ? n : start + length;
  return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string IntToString(int64_t v) { return std::to_string(v); }

std::pair<int64_t, Error> ToInt64OrLimit(std::string_view s) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  auto syntax = [&] {
    return std::pair<int64_t, Error>{0, errors::Errorf("parsing %q: invalid syntax", s)};
  };
  if (digits.empty()) return syntax();
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  if (end != digits.data() + digits.size()) {
    // Out-of-range texts still need only digits to be a range error.
    for (char c : digits) {
      if (c < '0' || c > '9') return syntax();
    }
    ec = std::errc::result_out_of_range;
  }
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(INT64_MAX);
  if (ec == std::errc::result_out_of_range || mag > kMaxPos + (neg ? 1 : 0)) {
    return {neg ? INT64_MIN : INT64_MAX, errors::Errorf("parsing %q: value out of range", s)};
  }
  if (ec != std::errc()) return syntax();
  if (neg) return {mag == kMaxPos + 1 ? INT64_MIN : -static_cast<int64_t>(mag), Error()};
  return {static_cast<int64_t>(mag), Error()};
}

Result<int64_t> ToInt64(std::string_view s) {
  auto [v, err] = ToInt64OrLimit(s);
  if (err) return err;
  return v;
}

Result<int64_t> ToInt(std::string_view s) {
  size_t dot = s.find('.');
  if (dot != std::string_view::npos && dot > 0) return ToInt64(s.substr(0, dot));
  return ToInt64(s);
}

Result<KeyAndValue> ConvertStringToMap(std::string_view s, std::string_view separator) {
  size_t first = separator.empty() ? std::string_view::npos : s.find(separator);
  if (first == std::string_view::npos) return errors::New("invalid format");
  std::string_view rest = s.substr(first + separator.size());
  std::string_view second = rest.substr(0, rest.find(separator));
  return KeyAndValue{std::string(TrimSpaces(s.substr(0, first))), std::string(TrimSpaces(second))};
}

std::string JoinArray(const std::vector<std::string>& texts, std::string_view separator) {
  if (texts.size() < kPooledJoinThreshold) {
    size_t total = 0;
    for (const std::string& t : texts) total += t.size() + separator.size();
    std::string out;
    out.reserve(total);
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) out.append(separator);
      out.append(texts[i]);
    }
    return out;
  }
  bufferpool::Pool* pool = bufferpool::GetPoolByTag("array_join");
  bufferpool::ByteBuffer* buf = pool->Get();
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) buf->Append(separator);
    buf->Append(texts[i]);
  }
  std::string out = buf->String();
  pool->Put(buf);
  return out;
}

std::string StripCtlAndExtFromUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\t' || c == '\n' || c == '\r' || (c >= ' ' && c <= '~')) out.push_back(c);
  }
  return out;
}

bool RegexPatternMatch(std::string_view pattern, std::string_view s) {
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re.ok()) {
    throw Panic(format::Sprintf("error parsing regexp: %s: `%s`", re.error(), pattern));
  }
  return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
}

std::string MD5digest(std::string_view s) { return MD5digestString(s); }

std::string MD5digestString(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t b : MD5Sum(bytes)) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string GenerateRandomString(int n) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  if (n < 1) return "";
  std::string out;
  out.reserve(static_cast<size_t>(n));
  unsigned char buf[256];
  // Rejection sampling keeps the draw uniform: 252 is the largest multiple of 36 below 256.
  while (out.size() < static_cast<size_t>(n)) {
    if (RAND_bytes(buf, sizeof(buf)) != 1) throw Panic("secure random source failed");
    for (unsigned char b : buf) {
      if (b >= 252) continue;
      out.push_back(kAlphabet[b % kAlphabet.size()]);
      if (out.size() == static_cast<size_t>(n)) break;
    }
  }
  return out;
}

std::string PickRandomName() { return PickRandomNameByDict(NameDictionary()); }

std::string PickRandomNameByDict(std::string_view dict) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos <= dict.size()) {
    size_t blank = dict.find(' ', pos);
    if (blank == std::string_view::npos) blank = dict.size();
    words.push_back(dict.substr(pos, blank - pos));
    pos = blank + 1;
  }
  if (words.empty()) return "";
  std::mt19937_64 gen(
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
  return std::string(words[pick(gen)]);
}

std::string_view NameDictionary() { return detail::kNameDictionary; }

}  // namespace qx::util
