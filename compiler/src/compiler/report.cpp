#include "compiler/src/compiler/report.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "compiler/src/lexer/utf8.h"

namespace qx::compiler {
namespace {

// Process-wide: the renderer settings of this module instance, set once.
ReportStyle g_style;
bool g_style_installed = false;

constexpr uint32_t kTabStop = 4;
// Columns kept before a label when a long line is cut on the left.
constexpr uint32_t kLeadCells = 8;
// A range over more lines than this shows its first and last two lines only.
constexpr size_t kMaxSpanLines = 5;
constexpr size_t kMinMessageWidth = 20;

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

void Repeat(std::string& out, std::string_view s, size_t n) {
  for (size_t i = 0; i < n; ++i) out += s;
}

bool IsWide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Characters that would change how the report itself reads: line and paragraph separators,
// zero-width and direction controls, the byte-order mark, C1 controls.
bool IsHidden(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// One source line as drawn: each character's first byte, first cell and drawn form.
class LineLayout {
 public:
  std::vector<uint32_t> byte;  // offsets inside the line
  std::vector<uint32_t> cell;  // one more entry than characters: the end
  std::vector<std::string> glyph;
  uint32_t cells = 0;

  uint32_t size = 0;  // bytes of the line without its newline

  // The first cell of the character holding byte `b`; a byte past the content (the newline)
  // is drawn as one cell after the end.
  uint32_t CellOf(uint32_t b) const { return b >= size ? cells : cell[Index(b)]; }
  // One past the last cell of the character holding byte `b`.
  uint32_t CellEndOf(uint32_t b) const { return b >= size ? cells + 1 : cell[Index(b) + 1]; }
  // The number of characters that begin before byte `b`.
  size_t CharsBefore(uint32_t b) const {
    return static_cast<size_t>(std::lower_bound(byte.begin(), byte.end(), b) - byte.begin());
  }
  // The index of the first character that ends after cell `c`.
  size_t FirstEndingAfter(uint32_t c) const {
    return static_cast<size_t>(std::upper_bound(cell.begin() + 1, cell.end(), c) -
                               (cell.begin() + 1));
  }

 private:
  size_t Index(uint32_t b) const {
    return static_cast<size_t>(std::upper_bound(byte.begin(), byte.end(), b) - byte.begin()) - 1;
  }
};

LineLayout Layout(std::string_view line) {
  LineLayout out;
  size_t i = 0;
  while (i < line.size()) {
    out.byte.push_back(static_cast<uint32_t>(i));
    out.cell.push_back(out.cells);
    std::string glyph;
    uint32_t width = 1;
    const auto c = static_cast<uint8_t>(line[i]);
    size_t len = 1;
    if (c == '\t') {
      width = kTabStop - out.cells % kTabStop;
      glyph.assign(width, ' ');
    } else if (c < 0x20) {
      AppendUtf8(glyph, 0x2400 + c);
    } else if (c == 0x7F) {
      AppendUtf8(glyph, 0x2421);
    } else if (c < 0x80) {
      glyph.push_back(static_cast<char>(c));
    } else {
      len = Utf8SequenceLength(line, i);
      if (len == 0) {
        len = 1;
        AppendUtf8(glyph, 0xFFFD);
      } else {
        const uint32_t code = Utf8Decode(line.data() + i, len);
        if (IsHidden(code)) {
          AppendUtf8(glyph, 0xFFFD);
        } else {
          glyph.assign(line.data() + i, len);
          if (IsWide(code)) width = 2;
        }
      }
    }
    out.glyph.push_back(std::move(glyph));
    out.cells += width;
    i += len;
  }
  out.cell.push_back(out.cells);
  out.size = static_cast<uint32_t>(line.size());
  return out;
}

// The cells [from, to) of a line, with "…" in place of what is cut off on either side.
std::string DrawWindow(const LineLayout& layout, uint32_t from, uint32_t to) {
  std::string out;
  const bool cut_left = from > 0;
  const bool cut_right = layout.cells > to;
  const uint32_t first = from + (cut_left ? 1 : 0);
  const uint32_t last = to - (cut_right ? 1 : 0);
  if (cut_left) out += "…";
  // Only the characters inside the window are visited, so that drawing many labels on one long
  // line costs the window's width each, not the line's.
  for (size_t i = layout.FirstEndingAfter(first); i < layout.glyph.size(); ++i) {
    const uint32_t c0 = layout.cell[i];
    const uint32_t c1 = layout.cell[i + 1];
    if (c0 >= last) break;
    if (c0 >= first && c1 <= last) {
      out += layout.glyph[i];
    } else {
      out.append(std::min(c1, last) - std::max(c0, first), ' ');
    }
  }
  if (cut_right) out += "…";
  return out;
}

std::vector<std::string> WrapWords(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view word = text.substr(i, j - i);
    while (word.size() > width) {  // a word longer than a line is split
      if (!line.empty()) lines.push_back(std::move(line)), line.clear();
      lines.emplace_back(word.substr(0, width));
      word.remove_prefix(width);
    }
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line.push_back(' ');
    line += word;
    i = j + 1;
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string DecimalText(size_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

class BlockWriter {
 public:
  BlockWriter(std::string& out, std::string_view source, const std::vector<size_t>& starts,
              uint32_t width)
      : out_(out), source_(source), starts_(starts), width_(width) {}

  void Write(const Diagnostic& d) {
    const size_t first_line = LineOf(d.span.start);
    const size_t last_line = LineOf(d.span.end - 1);
    gutter_ = DecimalText(last_line + 1).size();
    const size_t column =
        LayoutOf(first_line)
            .CharsBefore(d.span.start - static_cast<uint32_t>(starts_[first_line])) +
        1;
    Pad();
    out_ += "╭─ line " + DecimalText(first_line + 1) + ", column " + DecimalText(column) + "\n";
    if (first_line == last_line) {
      WriteSingleLine(d, first_line);
    } else {
      WriteMultiLine(d, first_line, last_line);
    }
  }

 private:
  size_t LineOf(uint32_t offset) const {
    return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                               starts_.begin()) -
           1;
  }
  // The line's characters without its newline.
  std::string_view LineText(size_t line) const {
    const size_t start = starts_[line];
    size_t end = line + 1 < starts_.size() ? starts_[line + 1] : source_.size();
    if (end > start && source_[end - 1] == '\n') --end;
    return source_.substr(start, end - start);
  }
  // Each line is laid out once however many labels it carries.
  const LineLayout& LayoutOf(size_t line) {
    auto it = layouts_.find(line);
    if (it == layouts_.end()) it = layouts_.emplace(line, Layout(LineText(line))).first;
    return it->second;
  }
  void Pad() { out_.append(gutter_ + 2, ' '); }
  void Rule() {
    Pad();
    out_ += "│ ";
  }
  void Numbered(size_t line) {
    const std::string n = DecimalText(line + 1);
    out_.append(gutter_ + 1 - n.size(), ' ');
    out_ += n;
    out_ += " │ ";
  }
  uint32_t TextWidth(uint32_t margin) const {
    const uint32_t used = static_cast<uint32_t>(gutter_) + 4 + margin;
    return width_ > used + 10 ? width_ - used : 10;
  }

  void WriteSingleLine(const Diagnostic& d, size_t line) {
    const LineLayout& layout = LayoutOf(line);
    const uint32_t base = static_cast<uint32_t>(starts_[line]);
    const uint32_t from = layout.CellOf(d.span.start - base);
    uint32_t to = layout.CellEndOf(d.span.end - 1 - base);
    const uint32_t avail = TextWidth(0);
    uint32_t ws = 0;
    if (std::max(layout.cells, to) > avail && from > kLeadCells) ws = from - kLeadCells;
    Numbered(line);
    out_ += DrawWindow(layout, ws, ws + avail);
    out_ += "\n";
    const uint32_t col = std::min(from - ws, avail - 1);
    to = std::clamp(to - ws, col + 1, avail);
    Rule();
    out_.append(col, ' ');
    out_ += "┬";
    Repeat(out_, "─", to - col - 1);
    out_ += "\n";
    const std::string_view msg = d.message;
    if (col + 3 + msg.size() <= avail) {
      Rule();
      out_.append(col, ' ');
      out_ += "╰─ ";
      out_ += msg;
      out_ += "\n";
    } else if (msg.size() + 2 <= col) {
      Rule();
      out_ += msg;
      out_ += " ";
      Repeat(out_, "─", col - msg.size() - 1);
      out_ += "╯\n";
    } else {
      const size_t indent =
          std::min<size_t>(col, avail > kMinMessageWidth + 3 ? avail - kMinMessageWidth - 3 : 0);
      const std::vector<std::string> parts = WrapWords(msg, avail - indent - 3);
      for (size_t i = 0; i < parts.size(); ++i) {
        Rule();
        if (i == 0) {
          out_.append(indent, ' ');
          out_ += "╰─ ";
        } else {
          out_.append(indent + 3, ' ');
        }
        out_ += parts[i];
        out_ += "\n";
      }
    }
  }

  void WriteMultiLine(const Diagnostic& d, size_t first, size_t last) {
    const uint32_t avail = TextWidth(2);
    const size_t count = last - first + 1;
    for (size_t line = first; line <= last; ++line) {
      if (count > kMaxSpanLines && line == first + 2) {
        Pad();
        out_ += "┆ ┆\n";
        line = last - 2;
        continue;
      }
      Numbered(line);
      out_ += line == first ? "╭ " : "│ ";
      out_ += DrawWindow(LayoutOf(line), 0, avail);
      out_ += "\n";
    }
    const LineLayout& layout = LayoutOf(last);
    const uint32_t end_cell =
        layout.CellEndOf(d.span.end - 1 - static_cast<uint32_t>(starts_[last]));
    const uint32_t lc = std::min(end_cell - 1, avail - 1);
    Rule();
    out_ += "╰";
    Repeat(out_, "─", lc + 1);
    out_ += "┘";
    const std::string_view msg = d.message;
    if (lc + 4 + msg.size() <= avail + 2) {
      out_ += " ";
      out_ += msg;
      out_ += "\n";
      return;
    }
    out_ += "\n";
    for (const std::string& part : WrapWords(msg, avail)) {
      Rule();
      out_ += "  ";
      out_ += part;
      out_ += "\n";
    }
  }

  std::string& out_;
  std::string_view source_;
  const std::vector<size_t>& starts_;
  uint32_t width_;
  size_t gutter_ = 1;
  std::unordered_map<size_t, LineLayout> layouts_;
};

// The line that ends a report holding more than kMaxShownDiagnostics diagnostics.
std::string MoreLine(size_t hidden) {
  return "… " + DecimalText(hidden) + " more errors not shown (a report shows the first " +
         DecimalText(kMaxShownDiagnostics) + ")\n";
}

}  // namespace

bool InstallReportStyle(const ReportStyle& style) {
  if (g_style_installed) return false;
  g_style = style;
  g_style_installed = true;
  return true;
}

const ReportStyle& CurrentReportStyle() {
  if (!g_style_installed) InstallReportStyle(ReportStyle());
  return g_style;
}

std::string RenderReport(std::string_view heading, std::string_view source,
                         const std::vector<Diagnostic>& diagnostics, const ReportStyle& style) {
  std::string out(heading);
  out += "\n";
  const size_t shown = std::min(diagnostics.size(), kMaxShownDiagnostics);
  const size_t hidden = diagnostics.size() - shown;
  if (source.empty()) {
    for (size_t i = 0; i < shown; ++i) out += "  " + diagnostics[i].message + "\n";
    if (hidden > 0) out += MoreLine(hidden);
    return out;
  }
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\n' && i + 1 < source.size()) starts.push_back(i + 1);
  }
  const auto size = static_cast<uint32_t>(source.size());
  BlockWriter writer(out, source, starts, style.width);
  for (size_t i = 0; i < shown; ++i) {
    Diagnostic d = diagnostics[i];
    if (d.span.start >= size) {
      // The last character, which may be several bytes long.
      uint32_t s = size - 1;
      while (s > 0 && Utf8SequenceLength(source, s) == 0 &&
             (static_cast<uint8_t>(source[s]) & 0xC0) == 0x80) {
        --s;
      }
      if (Utf8SequenceLength(source, s) != size - s) s = size - 1;
      d.span = {s, size};
    }
    d.span.end = std::min(d.span.end, size);
    if (d.span.end <= d.span.start) {
      d.span.end = d.span.start + static_cast<uint32_t>(CharLength(source, d.span.start));
    }
    writer.Write(d);
  }
  if (hidden > 0) out += MoreLine(hidden);
  return out;
}

}  // namespace qx::compiler
