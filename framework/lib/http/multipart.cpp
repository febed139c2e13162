#include "framework/lib/http/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "framework/core/util/files.h"
#include "platform/base/unique_fd.h"
#include "platform/format/format.h"

namespace qx::http {

namespace {

const Error kErrBadMultipart = NewError("multipart: malformed body");

bool ValidBoundary(std::string_view b) {
  if (b.empty() || b.size() > 70) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("'()+_,-./:=?").find(c) != std::string_view::npos ||
              (c == ' ' && i != b.size() - 1);
    if (!ok) return false;
  }
  return true;
}

std::string Quote(std::string_view s) {
  std::string out;
  for (char c : s) {
    // A line end would end the part's header inside the name and let the text go on as
    // lines, delimiters and parts of its own: it is written percent-encoded, as browsers do.
    if (c == '\r') {
      out += "%0D";
      continue;
    }
    if (c == '\n') {
      out += "%0A";
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The parameter `key` of a Content-Disposition value.
std::string DispositionParam(std::string_view v, std::string_view key) {
  size_t pos = 0;
  while (pos < v.size()) {
    size_t semi = v.find(';', pos);
    std::string_view piece = v.substr(pos, semi == std::string_view::npos ? v.npos : semi - pos);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    if (piece.size() > key.size() && piece.substr(0, key.size()) == key &&
        piece[key.size()] == '=') {
      std::string_view val = piece.substr(key.size() + 1);
      std::string out;
      if (!val.empty() && val.front() == '"') {
        for (size_t i = 1; i < val.size() && val[i] != '"'; ++i) {
          if (val[i] == '\\' && i + 1 < val.size()) ++i;
          out.push_back(val[i]);
        }
      } else {
        out.assign(val);
      }
      return out;
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return {};
}

}  // namespace

void MultipartForm::AddValue(std::string_view key, std::string_view v) {
  for (auto& [k, vs] : value) {
    if (k == key) {
      vs.emplace_back(v);
      return;
    }
  }
  value.emplace_back(std::string(key), std::vector<std::string>{std::string(v)});
}

void MultipartForm::AddFile(std::string_view key, FormFile f) {
  for (auto& [k, fs] : file) {
    if (k == key) {
      fs.push_back(std::move(f));
      return;
    }
  }
  file.emplace_back(std::string(key), std::vector<FormFile>{});
  file.back().second.push_back(std::move(f));
}

void MultipartForm::RemoveAll() {
  for (auto& [k, fs] : file) {
    for (FormFile& f : fs) {
      if (!f.tmpfile.empty()) {
        ::unlink(f.tmpfile.c_str());
        f.tmpfile.clear();
      }
    }
  }
}

Error WriteMultipartForm(io::Writer& w, const MultipartForm& form, std::string_view boundary) {
  if (boundary.empty()) throw Panic("BUG: form boundary cannot be empty");
  if (!ValidBoundary(boundary)) {
    return format::Errorf("cannot use form boundary %q: %w", boundary,
                          NewError("mime: invalid boundary character"));
  }
  std::string b = "--" + std::string(boundary);
  bool first = true;
  auto part_start = [&]() -> std::string {
    std::string s = first ? b + "\r\n" : "\r\n" + b + "\r\n";
    first = false;
    return s;
  };
  for (const auto& [key, vs] : form.value) {
    for (const std::string& v : vs) {
      std::string s = part_start();
      s += "Content-Disposition: form-data; name=\"" + Quote(key) + "\"\r\n\r\n" + v;
      if (Result<size_t> r = w.Write(s); !r) {
        return format::Errorf("cannot write form field %q value %q: %w", key, v, r.error());
      }
    }
  }
  for (const auto& [key, fs] : form.file) {
    for (const FormFile& f : fs) {
      std::string s = part_start();
      if (f.header.empty()) {
        s += "Content-Disposition: form-data; name=\"" + Quote(key) + "\"; filename=\"" +
             Quote(f.filename) + "\"\r\nContent-Type: application/octet-stream\r\n";
      }
      for (const auto& [hk, hv] : f.header) s += hk + ": " + hv + "\r\n";
      s += "\r\n";
      if (Result<size_t> r = w.Write(s); !r) {
        return format::Errorf("cannot create form file %q (%q): %w", key, f.filename, r.error());
      }
      std::string content = f.content;
      if (!f.tmpfile.empty()) {
        Result<std::string> data = util::FileGetContent(f.tmpfile);
        if (!data) {
          return format::Errorf("cannot open form file %q (%q): %w", key, f.filename, data.error());
        }
        content = std::move(*data);
      }
      if (Result<size_t> r = w.Write(content); !r) {
        return format::Errorf("error when copying form file %q (%q): %w", key, f.filename,
                              r.error());
      }
    }
  }
  std::string end = (first ? "" : "\r\n") + b + "--\r\n";
  if (Result<size_t> r = w.Write(end); !r) {
    return format::Errorf("error when closing multipart form writer: %w", r.error());
  }
  return Error();
}

namespace {

// Reads at most `left` bytes of a reader in pieces into a small window, so that a form is
// parsed without holding more of it than one piece and a delimiter.
class Scanner {
 public:
  Scanner(io::Reader& r, int64_t size) : r_(r), left_(size) {}

  std::string_view Window() const { return std::string_view(buf_).substr(pos_); }
  void Consume(size_t n) { pos_ += n; }

  // Appends the next piece to the window: false at the end of the input.
  Result<bool> ReadMore() {
    if (eof_ || left_ <= 0) return false;
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char piece[4096];
    const size_t want = static_cast<size_t>(std::min<int64_t>(sizeof piece, left_));
    Result<size_t> n = r_.Read(std::span<char>(piece, want));
    if (!n) {
      if (n.error() != io::kEOF) return n.error();
      eof_ = true;
      return false;
    }
    left_ -= static_cast<int64_t>(*n);
    buf_.append(piece, *n);
    return true;
  }

  // Whether at least n bytes are in the window, reading as needed.
  Result<bool> Have(size_t n) {
    while (Window().size() < n) {
      QX_ASSIGN_OR_RETURN(bool more, ReadMore());
      if (!more) return false;
    }
    return true;
  }

  // Hands every byte before the next `pat` to sink (nullptr: drops them) and consumes the
  // pattern; false when the input ends first.
  template <class Sink>
  Result<bool> Until(std::string_view pat, Sink&& sink) {
    for (;;) {
      std::string_view w = Window();
      if (size_t at = w.find(pat); at != std::string_view::npos) {
        QX_RETURN_IF_ERROR(sink(w.substr(0, at)));
        Consume(at + pat.size());
        return true;
      }
      // The tail may be the start of the pattern: keep it for the next piece.
      const size_t emit = w.size() - std::min(w.size(), pat.size() - 1);
      if (emit > 0) {
        QX_RETURN_IF_ERROR(sink(w.substr(0, emit)));
        Consume(emit);
      }
      QX_ASSIGN_OR_RETURN(bool more, ReadMore());
      if (!more) return false;
    }
  }

  // Reads and drops what is left.
  Error Drain() {
    for (;;) {
      Consume(Window().size());
      QX_ASSIGN_OR_RETURN(bool more, ReadMore());
      if (!more) return Error();
    }
  }

 private:
  io::Reader& r_;
  int64_t left_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// The header lines of a part, from the text between its delimiter line and the empty line.
void ParsePartHeader(std::string_view text,
                     std::vector<std::pair<std::string, std::string>>& header, std::string& name,
                     std::string& filename, bool& has_filename) {
  while (!text.empty()) {
    size_t le = text.find("\r\n");
    std::string_view line = text.substr(0, le);
    text = le == std::string_view::npos ? std::string_view() : text.substr(le + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string k(line.substr(0, colon));
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    if (k == "Content-Disposition" || k == "content-disposition") {
      name = DispositionParam(v, "name");
      has_filename = v.find("filename=") != std::string_view::npos;
      filename = DispositionParam(v, "filename");
    }
    header.emplace_back(std::move(k), std::string(v));
  }
}

// A part header longer than this is no header.
constexpr size_t kMaxPartHeader = 64 << 10;

// The content of one file part: in memory while the form's budget allows, then in a
// temporary file that takes what was held and the rest.
class FileSink {
 public:
  FileSink(FormFile& f, int64_t& in_memory, int64_t max_in_memory)
      : f_(f), in_memory_(in_memory), max_(max_in_memory) {}

  Error operator()(std::string_view chunk) {
    f_.size += static_cast<int64_t>(chunk.size());
    if (!fd_.Valid() && in_memory_ + f_.size <= max_) {
      f_.content.append(chunk);
      return Error();
    }
    if (!fd_.Valid()) {
      char path[] = "/tmp/multipart-XXXXXX";
      fd_.Reset(::mkstemp(path));
      if (!fd_.Valid()) return NewError("cannot create temporary file");
      f_.tmpfile = path;
      QX_RETURN_IF_ERROR(WriteAll(f_.content));
      f_.content = std::string();
    }
    return WriteAll(chunk);
  }

  // Counts what stayed in memory against the form's budget; closes the file.
  Error Finish() {
    if (!fd_.Valid()) {
      in_memory_ += f_.size;
      return Error();
    }
    return fd_.Close() == 0 ? Error() : NewError("cannot write temporary file");
  }

 private:
  Error WriteAll(std::string_view p) {
    while (!p.empty()) {
      ssize_t n = ::write(fd_.Get(), p.data(), p.size());
      if (n <= 0) return NewError("cannot write temporary file");
      p.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  }

  FormFile& f_;
  int64_t& in_memory_;
  const int64_t max_;
  UniqueFd fd_;
};

Result<MultipartForm> ReadForm(Scanner& in, std::string_view boundary, int64_t max_in_memory,
                               MultipartForm& form) {
  const Error bad = kErrBadMultipart;
  auto drop = [](std::string_view) { return Error(); };
  const std::string delim = "--" + std::string(boundary);
  QX_ASSIGN_OR_RETURN(bool found, in.Until(delim, drop));
  if (!found) return bad;
  const std::string next_delim = "\r\n" + delim;
  int64_t in_memory = 0;
  for (;;) {
    QX_ASSIGN_OR_RETURN(bool two, in.Have(2));
    if (!two) return bad;
    if (in.Window().substr(0, 2) == "--") break;  // the closing delimiter
    if (in.Window().substr(0, 2) != "\r\n") return bad;
    std::string head;
    QX_ASSIGN_OR_RETURN(bool ended, in.Until("\r\n\r\n", [&](std::string_view b) {
      head.append(b);
      return head.size() > kMaxPartHeader ? bad : Error();
    }));
    if (!ended) return bad;
    std::vector<std::pair<std::string, std::string>> header;
    std::string name, filename;
    bool has_filename = false;
    ParsePartHeader(head, header, name, filename, has_filename);
    if (!has_filename) {
      std::string value;
      QX_ASSIGN_OR_RETURN(bool done, in.Until(next_delim, [&](std::string_view b) {
        value.append(b);
        return Error();
      }));
      if (!done) return bad;
      form.AddValue(name, value);
      continue;
    }
    FormFile f;
    f.filename = filename;
    f.header = std::move(header);
    FileSink sink(f, in_memory, max_in_memory);
    // Stored before it is complete, so that a failure below deletes its temporary file too.
    Result<bool> done = in.Until(next_delim, sink);
    Error finished = sink.Finish();
    form.AddFile(name, std::move(f));
    if (!done) return done.error();
    if (!*done) return bad;
    QX_RETURN_IF_ERROR(finished);
  }
  QX_RETURN_IF_ERROR(in.Drain());
  return std::move(form);
}

}  // namespace

Result<MultipartForm> ReadMultipartForm(io::Reader& r, std::string_view boundary, int64_t size,
                                        int64_t max_in_memory) {
  if (size <= 0) return format::Errorf("form size must be greater than 0. Given %d", size);
  Scanner in(r, size);
  MultipartForm form;
  Result<MultipartForm> out = ReadForm(in, boundary, max_in_memory, form);
  if (!out) {
    form.RemoveAll();
    return format::Errorf("cannot read multipart/form-data body: %w", out.error());
  }
  return out;
}

}  // namespace qx::http
