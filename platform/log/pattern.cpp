#include "platform/log/pattern.h"

#include <unistd.h>

#include <climits>
#include <ctime>

namespace qx::log {

const qx::Error kErrBadPattern = NewError("bad log line pattern");

enum class VerbKind {
  kLiteral,
  kCustom,
  kMsg,
  kLevel,
  kLevelUpper,
  kLev,
  kLevUpper,
  kLevLetter,
  kDate,
  kUTCDate,
  kTime,
  kUTCTime,
  kNs,
  kFile,
  kRelFile,
  kFullPath,
  kFunc,
  kFuncShort,
  kLine,
  kEscM,
};

struct PatternFormatter::Part {
  VerbKind kind = VerbKind::kLiteral;
  std::string text;  // the literal, or the verb's parameter
  std::function<void(const Record&, std::string_view, std::string&)> custom;
};

namespace {

struct Builtin {
  std::string_view name;
  VerbKind kind;
  std::string_view literal;  // for the verbs that print a fixed text
};

constexpr Builtin kBuiltins[] = {
    {"Msg", VerbKind::kMsg, ""},
    {"Level", VerbKind::kLevel, ""},
    {"LEVEL", VerbKind::kLevelUpper, ""},
    {"Lev", VerbKind::kLev, ""},
    {"LEV", VerbKind::kLevUpper, ""},
    {"l", VerbKind::kLevLetter, ""},
    {"Date", VerbKind::kDate, ""},
    {"UTCDate", VerbKind::kUTCDate, ""},
    {"Time", VerbKind::kTime, ""},
    {"UTCTime", VerbKind::kUTCTime, ""},
    {"Ns", VerbKind::kNs, ""},
    {"UTCNs", VerbKind::kNs, ""},
    {"File", VerbKind::kFile, ""},
    {"RelFile", VerbKind::kRelFile, ""},
    {"FullPath", VerbKind::kFullPath, ""},
    {"Func", VerbKind::kFunc, ""},
    {"FuncShort", VerbKind::kFuncShort, ""},
    {"Line", VerbKind::kLine, ""},
    {"n", VerbKind::kLiteral, "\n"},
    {"t", VerbKind::kLiteral, "\t"},
    {"EscM", VerbKind::kEscM, ""},
};

constexpr std::string_view kLevelNames[] = {"Trace", "Debug", "Info", "Warn", "Error", "Critical"};
constexpr std::string_view kLevelUpper[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "CRITICAL"};
constexpr std::string_view kLevShort[] = {"Trc", "Dbg", "Inf", "Wrn", "Err", "Crt"};
constexpr std::string_view kLevTags[] = {"TRC", "DBG", "INF", "WRN", "ERR", "CRT"};
constexpr std::string_view kLevLetters[] = {"t", "d", "i", "w", "e", "c"};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

qx::Error PatternError(std::string_view pattern, std::string_view what) {
  return NewError("bad log line pattern \"" + std::string(pattern) + "\": " + std::string(what),
                  kErrBadPattern);
}

std::string_view LevelText(const std::string_view (&table)[6], Level level) {
  auto i = static_cast<size_t>(level);
  return i < 6 ? table[i] : std::string_view("WRONG_LOGLEVEL");
}

void AppendTime(std::string& out, const Record& r, bool utc, const char* layout) {
  std::time_t secs = std::chrono::system_clock::to_time_t(r.time);
  std::tm tm{};
  if (utc) {
    gmtime_r(&secs, &tm);
  } else {
    localtime_r(&secs, &tm);
  }
  char buf[256];
  size_t n = std::strftime(buf, sizeof(buf), layout, &tm);
  out.append(buf, n);
}

std::string WorkingDirectory() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof(buf)) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

PatternFormatter::PatternFormatter(std::vector<Part> parts, std::string cwd)
    : parts_(std::move(parts)), cwd_(std::move(cwd)) {}
PatternFormatter::~PatternFormatter() = default;

Result<std::shared_ptr<const PatternFormatter>> ParsePattern(std::string_view pattern,
                                                             std::span<const PatternVerb> extra) {
  std::vector<PatternFormatter::Part> parts;
  auto literal = [&](std::string_view text) {
    if (text.empty()) return;
    if (parts.empty() || parts.back().kind != VerbKind::kLiteral) {
      parts.push_back({VerbKind::kLiteral, "", nullptr});
    }
    parts.back().text += text;
  };
  size_t i = 0;
  while (i < pattern.size()) {
    size_t pct = pattern.find('%', i);
    if (pct == std::string_view::npos) {
      literal(pattern.substr(i));
      break;
    }
    literal(pattern.substr(i, pct - i));
    i = pct + 1;
    if (i == pattern.size()) return PatternError(pattern, "a verb is missing after the last %");
    if (pattern[i] == '%') {
      literal("%");
      ++i;
      continue;
    }
    size_t run_end = i;
    while (run_end < pattern.size() && IsLetter(pattern[run_end])) ++run_end;
    std::string_view run = pattern.substr(i, run_end - i);
    if (run.empty()) return PatternError(pattern, "no verb name after % at " + std::to_string(i));
    // The longest known name that begins the run.
    const Builtin* best = nullptr;
    const PatternVerb* best_custom = nullptr;
    size_t best_len = 0;
    for (const Builtin& b : kBuiltins) {
      if (b.name.size() > best_len && run.starts_with(b.name)) {
        best = &b;
        best_len = b.name.size();
      }
    }
    for (const PatternVerb& v : extra) {
      if (!v.name.empty() && v.name.size() > best_len && run.starts_with(v.name)) {
        best = nullptr;
        best_custom = &v;
        best_len = v.name.size();
      }
    }
    if (best_len == 0) {
      return PatternError(pattern, "unknown verb \"" + std::string(run) + "\"");
    }
    PatternFormatter::Part part;
    if (best_custom != nullptr) {
      part.kind = VerbKind::kCustom;
      part.custom = best_custom->fn;
    } else {
      part.kind = best->kind;
    }
    i += best_len;
    // A parameter follows only right after a name that ends the run of letters.
    if (best_len == run.size() && i < pattern.size() && pattern[i] == '(') {
      size_t close = pattern.find(')', i);
      if (close == std::string_view::npos) {
        return PatternError(pattern, "a parameter without its \")\"");
      }
      part.text = pattern.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    if (best != nullptr && best->kind == VerbKind::kLiteral) {
      literal(best->literal);
    } else {
      parts.push_back(std::move(part));
    }
  }
  return std::shared_ptr<const PatternFormatter>(
      std::make_shared<PatternFormatter>(std::move(parts), WorkingDirectory()));
}

void PatternFormatter::Format(const Record& r, std::string& out) const {
  for (const Part& p : parts_) {
    switch (p.kind) {
      case VerbKind::kLiteral:
        out += p.text;
        break;
      case VerbKind::kCustom:
        if (p.custom) p.custom(r, p.text, out);
        break;
      case VerbKind::kMsg:
        out += r.message;
        break;
      case VerbKind::kLevel:
        out += LevelText(kLevelNames, r.level);
        break;
      case VerbKind::kLevelUpper:
        out += LevelText(kLevelUpper, r.level);
        break;
      case VerbKind::kLev:
        out += LevelText(kLevShort, r.level);
        break;
      case VerbKind::kLevUpper:
        out += LevelText(kLevTags, r.level);
        break;
      case VerbKind::kLevLetter:
        out += LevelText(kLevLetters, r.level);
        break;
      case VerbKind::kDate:
      case VerbKind::kUTCDate:
        AppendTime(out, r, p.kind == VerbKind::kUTCDate,
                   p.text.empty() ? "%Y-%m-%d" : p.text.c_str());
        break;
      case VerbKind::kTime:
      case VerbKind::kUTCTime:
        AppendTime(out, r, p.kind == VerbKind::kUTCTime, "%H:%M:%S");
        break;
      case VerbKind::kNs:
        out += std::to_string(
            std::chrono::duration_cast<std::chrono::nanoseconds>(r.time.time_since_epoch())
                .count());
        break;
      case VerbKind::kFile:
        out += BaseName(r.file);
        break;
      case VerbKind::kRelFile: {
        std::string_view file = r.file;
        if (!cwd_.empty() && file.size() > cwd_.size() && file.starts_with(cwd_) &&
            file[cwd_.size()] == '/') {
          file.remove_prefix(cwd_.size() + 1);
        }
        out += file;
        break;
      }
      case VerbKind::kFullPath:
        out += r.file;
        break;
      case VerbKind::kFunc:
        out += r.function;
        break;
      case VerbKind::kFuncShort:
        out += ShortFunctionName(r.function);
        break;
      case VerbKind::kLine:
        out += std::to_string(r.line);
        break;
      case VerbKind::kEscM:
        if (p.text.empty()) {
          out += "WRONG_ESCAPE";
        } else {
          out += "\x1b[";
          out += p.text;
          out += "m";
        }
        break;
    }
  }
}

}  // namespace qx::log
