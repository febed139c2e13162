#include "framework/modules/configs/config/markers.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "framework/core/util/strings.h"
#include "platform/base/trim.h"
#include "platform/log/log.h"

namespace qx::configs::config {
namespace {

// The compiled patterns: process-wide, made on first use and never destroyed (read by any
// task until the process ends).
struct Patterns {
  RE2 version{re2::StringPiece(kVersionPattern.data(), kVersionPattern.size())};
  RE2 managed{re2::StringPiece(kManagedPattern.data(), kManagedPattern.size())};
  RE2 strip{re2::StringPiece(kStripPattern.data(), kStripPattern.size())};
};

const Patterns& Compiled() {
  static const Patterns* p = new Patterns();
  return *p;
}

re2::StringPiece Piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// Replaces every match of `re` in `text` by `with`; whether any matched. `with` holds no
// backslash, so RE2 takes it literally.
bool ReplaceAll(std::string& text, const RE2& re, std::string_view with) {
  return RE2::GlobalReplace(&text, re, Piece(with)) > 0;
}

}  // namespace

int64_t ReadVersionMarker(std::string_view content) {
  std::string_view text = TrimSpaces(content);
  re2::StringPiece number;
  if (!RE2::PartialMatch(Piece(text), Compiled().version, &number)) return -1;
  auto [v, err] = util::ToInt64OrLimit(TrimSpaces(std::string_view(number.data(), number.size())));
  if (err) {
    log::Errorf("%v", err);
    // The pattern admits only digits, so the one failure left is a number past the range.
    return std::numeric_limits<int64_t>::max();
  }
  return v;
}

bool ReadManagedMarker(std::string_view content, bool def) {
  re2::StringPiece word;
  if (!RE2::PartialMatch(Piece(content), Compiled().managed, &word)) return def;
  std::string w(TrimSpaces(std::string_view(word.data(), word.size())));
  std::transform(w.begin(), w.end(), w.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (w == "true") return true;
  if (w == "false") return false;
  return def;
}

std::string StripMarkers(std::string_view content) {
  std::string text(content);
  ReplaceAll(text, Compiled().strip, "");
  return std::string(TrimSpaces(text));
}

std::string SetMarkers(std::string_view content, int64_t version) {
  std::string text(content);
  std::string version_line = "#MANAGED_CONFIG_VERSION: " + std::to_string(version);
  constexpr std::string_view kManagedLine = "#MANAGED: true";
  auto append_line = [&text](std::string_view line) {
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text.append(line);
    text.push_back('\n');
  };
  if (!ReplaceAll(text, Compiled().version, version_line)) append_line(version_line);
  if (!ReplaceAll(text, Compiled().managed, kManagedLine)) append_line(kManagedLine);
  return text;
}

std::string ContentHash(std::string_view content) { return util::MD5digest(StripMarkers(content)); }

}  // namespace qx::configs::config
