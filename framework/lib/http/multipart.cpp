#include "framework/lib/http/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return format::Errorf("open %s: failed", path);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return format::Errorf("read %s: failed", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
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
        Result<std::string> data = ReadFile(f.tmpfile);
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

Result<MultipartForm> ReadMultipartForm(io::Reader& r, std::string_view boundary, int64_t size,
                                        int64_t max_in_memory) {
  if (size <= 0) return format::Errorf("form size must be greater than 0. Given %d", size);
  std::string body;
  char buf[4096];
  while (static_cast<int64_t>(body.size()) < size) {
    size_t want = std::min<int64_t>(sizeof buf, size - static_cast<int64_t>(body.size()));
    Result<size_t> n = r.Read(std::span<char>(buf, want));
    if (!n) {
      if (n.error() == io::kEOF) break;
      return format::Errorf("cannot read multipart/form-data body: %w", n.error());
    }
    body.append(buf, *n);
  }
  auto fail = [] {
    return format::Errorf("cannot read multipart/form-data body: %w", kErrBadMultipart);
  };
  const std::string delim = "--" + std::string(boundary);
  size_t pos = body.find(delim);
  if (pos == std::string::npos) return fail();
  MultipartForm form;
  int64_t in_memory = 0;
  for (;;) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) break;  // the closing delimiter
    if (body.compare(pos, 2, "\r\n") != 0) return fail();
    pos += 2;
    size_t hend = body.find("\r\n\r\n", pos);
    if (hend == std::string::npos) return fail();
    std::vector<std::pair<std::string, std::string>> header;
    std::string name, filename;
    bool has_filename = false;
    for (size_t l = pos; l < hend + 2;) {
      size_t le = body.find("\r\n", l);
      std::string_view line(body.data() + l, le - l);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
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
      l = le + 2;
    }
    size_t cstart = hend + 4;
    size_t next = body.find("\r\n" + delim, cstart);
    if (next == std::string::npos) return fail();
    std::string_view content(body.data() + cstart, next - cstart);
    if (!has_filename) {
      form.AddValue(name, content);
    } else {
      FormFile f;
      f.filename = filename;
      f.header = std::move(header);
      f.size = static_cast<int64_t>(content.size());
      if (in_memory + f.size <= max_in_memory) {
        in_memory += f.size;
        f.content.assign(content);
      } else {
        char path[] = "/tmp/multipart-XXXXXX";
        int fd = ::mkstemp(path);
        if (fd < 0)
          return format::Errorf("cannot read multipart/form-data body: %w",
                                NewError("cannot create temporary file"));
        const char* p = content.data();
        size_t left = content.size();
        while (left > 0) {
          ssize_t n = ::write(fd, p, left);
          if (n <= 0) break;
          p += n;
          left -= static_cast<size_t>(n);
        }
        ::close(fd);
        f.tmpfile = path;
      }
      form.AddFile(name, std::move(f));
    }
    pos = next + 2;
  }
  return form;
}

}  // namespace qx::http
