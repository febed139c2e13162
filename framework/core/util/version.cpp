#include "framework/core/util/version.h"

#include <re2/re2.h>

#include <charconv>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"

namespace qx::util {

namespace {

// Made once at start and shared for the life of the process.
const RE2& VersionPattern() {
  static const RE2* re = new RE2(R"(^\s*v?([0-9]+(?:\.[0-9]+)*)(.*)*$)");
  return *re;
}
const RE2& ExtraPattern() {
  static const RE2* re = new RE2(
      R"(^(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?\s*$)");
  return *re;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t i = s.find(sep, pos);
    out.push_back(s.substr(pos, i == std::string_view::npos ? std::string_view::npos : i - pos));
    if (i == std::string_view::npos) return out;
    pos = i + 1;
  }
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<Version> ParseVersion(std::string_view text, bool semver) {
  std::string_view s = text;
  if (semver && s.ends_with("_SNAPSHOT")) s.remove_suffix(9);
  re2::StringPiece numbers, extra;
  if (!RE2::FullMatch(re2::StringPiece(s.data(), s.size()), VersionPattern(), &numbers, &extra)) {
    return errors::Errorf("could not parse %q as version", text);
  }
  std::vector<std::string_view> parts =
      Split(std::string_view(numbers.data(), numbers.size()), '.');
  if (parts.size() < 2 || (semver && parts.size() != 3)) {
    return errors::Errorf("illegal version string %q", text);
  }
  Version v;
  v.semver_ = semver;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (p.size() > 1 && p[0] == '0' && (i == 0 || semver)) {
      return errors::Errorf("illegal zero-prefixed version component %q in %q", p, text);
    }
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    if (ec != std::errc() || end != p.data() + p.size()) {
      return errors::Errorf("illegal non-numeric version component %q in %q: %v", p, text,
                            format::Sprintf("parsing %q: value out of range", p));
    }
    v.components_.push_back(n);
  }
  if (semver && !extra.empty()) {
    re2::StringPiece pre, build;
    if (!RE2::FullMatch(extra, ExtraPattern(), &pre, &build)) {
      return errors::Errorf("could not parse pre-release/metadata (%s) in version %q",
                            std::string_view(extra.data(), extra.size()), text);
    }
    v.pre_release_.assign(pre.data(), pre.size());
    v.build_metadata_.assign(build.data(), build.size());
    for (std::string_view id : Split(v.pre_release_, '.')) {
      if (AllDigits(id) && id.size() > 1 && id[0] == '0') {
        return errors::Errorf("illegal zero-prefixed version component %q in %q", id, text);
      }
    }
  }
  return v;
}

Result<Version> ParseGeneric(std::string_view text) { return ParseVersion(text, false); }
Result<Version> ParseSemantic(std::string_view text) { return ParseVersion(text, true); }

Result<int> Version::Compare(std::string_view other) const {
  Result<Version> o = ParseVersion(other, semver_);
  if (!o) return o.error();
  return CompareTo(*o);
}

int Version::CompareTo(const Version& o) const {
  const size_t shared = std::min(components_.size(), o.components_.size());
  for (size_t i = 0; i < shared; ++i) {
    if (components_[i] != o.components_[i]) return components_[i] > o.components_[i] ? 1 : -1;
  }
  for (size_t i = shared; i < components_.size(); ++i) {
    if (components_[i] != 0) return 1;
  }
  for (size_t i = shared; i < o.components_.size(); ++i) {
    if (o.components_[i] != 0) return -1;
  }
  if (!(semver_ && o.semver_)) return 0;
  if (pre_release_ == o.pre_release_) return 0;
  if (pre_release_.empty()) return 1;
  if (o.pre_release_.empty()) return -1;
  std::vector<std::string_view> a = Split(pre_release_, '.');
  std::vector<std::string_view> b = Split(o.pre_release_, '.');
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (AllDigits(a[i]) && AllDigits(b[i])) {
      // Numeric identifiers carry no leading zeros (parsing refuses them), so the longer one
      // is the larger, at any width: no 64-bit reading that a long one would overflow.
      if (a[i].size() != b[i].size()) return a[i].size() > b[i].size() ? 1 : -1;
      if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    } else if (a[i] != b[i]) {
      return a[i] > b[i] ? 1 : -1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() > b.size() ? 1 : -1;
}

}  // namespace qx::util
