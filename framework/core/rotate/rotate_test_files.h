// Directory listings and gzip contents for the rotation tests.
#pragma once

#include <zlib.h>

#include <filesystem>
#include <set>
#include <string>

namespace qx::rotate::test_files {

// The names in a directory (without "." and "..").
inline std::set<std::string> ListDir(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename());
  }
  return names;
}

// The decompressed content of a gzip file; "<bad gzip>" when it does not read to its end.
inline std::string Gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return "<bad gzip>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  bool ok = n == 0 && gzeof(f);
  gzclose(f);
  return ok ? out : "<bad gzip>";
}

}  // namespace qx::rotate::test_files
