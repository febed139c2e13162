#include "tests/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/base/error.h"
#include "platform/process/environ.h"

namespace qx::testing {
namespace {

constexpr std::string_view kParentVar = "QX_TESTING_TEMPDIR";

// gtest starts a "threadsafe" death-test child as a new run of this binary with this flag set.
bool InDeathTestChild() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

std::string MakeFolder(const std::string& base) {
  std::string tmpl = base + "/qx_test_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

}  // namespace

TempDir::TempDir() : owner_(getpid()) {
  std::string base = process::GetenvOr("TMPDIR");
  if (base.empty()) base = "/tmp";
  if (InDeathTestChild()) {
    // Inside the parent's folder when it is still there; a stale name falls back to the base.
    if (std::optional<std::string> parent = process::Getenv(kParentVar)) {
      path_ = MakeFolder(*parent);
    }
  }
  if (path_.empty()) path_ = MakeFolder(base);
  if (path_.empty()) {
    throw Panic("TempDir: cannot make a folder in " + base + ": " + std::strerror(errno));
  }
  if (!InDeathTestChild()) {
    replaced_ = process::Getenv(kParentVar);
    if (Error err = process::Setenv(kParentVar, path_)) {
      throw Panic("TempDir: " + std::string(err.Message()));
    }
    exported_ = true;
  }
}

TempDir::~TempDir() {
  // A forked child holds a copy of the parent's object: the folder is not its to remove.
  if (getpid() != owner_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) ADD_FAILURE() << "TempDir: cannot remove " << path_ << ": " << ec.message();
  // Restore only while the environment still names this folder; an object made later that
  // outlives this one keeps its own name there.
  if (exported_ && process::Getenv(kParentVar) == path_) {
    Error err = replaced_ ? process::Setenv(kParentVar, *replaced_) : process::Unsetenv(kParentVar);
    if (err) ADD_FAILURE() << "TempDir: " << err.Message();
  }
}

std::string TempDir::Path(std::string_view rel) const { return path_ + "/" + std::string(rel); }

std::string TempDir::Write(std::string_view rel, std::string_view text) const {
  std::filesystem::path file = Path(rel);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) throw Panic("TempDir: cannot make " + file.parent_path().string() + ": " + ec.message());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw Panic("TempDir: cannot write " + file.string());
  return file.string();
}

std::string TempDir::Read(std::string_view rel) const {
  std::string file = Path(rel);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Panic("TempDir: cannot read " + file);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace qx::testing
