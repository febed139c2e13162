#include "framework/modules/configs/config/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "framework/core/errors/errors.h"
#include "framework/core/global/registry.h"
#include "framework/core/util/file/file.h"
#include "framework/core/util/file/walk.h"
#include "framework/core/util/files.h"
#include "framework/core/util/strings.h"
#include "framework/modules/configs/config/markers.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/runtime/time.h"

namespace qx::configs::config {

const Error kErrInvalidConfigFilename = NewError("invalid config filename");

namespace {

// What the published Env says about the configurations directory, read once per call.
struct Store {
  std::string dir;  // absolute and cleaned
  std::string main_file;
  bool managed_by_default = true;
  bool soft_delete = true;
  std::vector<std::string> extensions;
};

Result<Store> CurrentStore() {
  env::EnvPtr e = global::Env();
  std::shared_ptr<const ::qx::config::SystemConfig> sys = e->GetSystemConfig();
  Store s;
  QX_ASSIGN_OR_RETURN(s.dir, util::AbsPath(e->GetConfigDir()));
  s.main_file = e->GetConfigFile();
  s.managed_by_default = sys->configs.config_file_managed_by_default;
  s.soft_delete = sys->configs.soft_delete;
  s.extensions = sys->configs.valid_config_extensions;
  return s;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of a base name: from its last "." on ("a.tar.gz": ".gz"), empty without one.
std::string_view ExtensionOf(std::string_view base) {
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

// `path` relative to `dir`; both absolute and cleaned, `path` below `dir`.
std::string_view Relative(std::string_view dir, std::string_view path) {
  std::string_view rel = path.substr(dir.size());
  if (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  return rel;
}

// Whether the cleaned absolute `path` lies strictly below the cleaned absolute `dir`.
bool Below(std::string_view dir, std::string_view path) {
  if (dir == "/") return path.size() > 1;
  return path.size() > dir.size() + 1 && path.substr(0, dir.size()) == dir &&
         path[dir.size()] == '/';
}

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

Result<common::ConfigFile> ReadRecord(const Store& s, std::string_view dir, std::string_view path) {
  QX_ASSIGN_OR_RETURN(std::string abs_dir, util::AbsPath(dir));
  QX_ASSIGN_OR_RETURN(std::string abs_path, util::AbsPath(path));
  QX_RETURN_IF_ERROR(ValidateConfigPath(abs_dir, abs_path, s.extensions));
  QX_ASSIGN_OR_RETURN(util::file::FileInfo info, util::file::Stat(abs_path));
  QX_ASSIGN_OR_RETURN(std::string content, util::FileGetContent(abs_path));
  common::ConfigFile f;
  f.name = std::string(Relative(abs_dir, abs_path));
  f.location = abs_path;
  f.updated = UnixSeconds(info.ModTime());
  f.size = info.Size();
  f.version = ReadVersionMarker(content);
  f.readonly = false;
  f.hash = ContentHash(content);
  f.managed = ReadManagedMarker(content, f.version > 0 ? true : s.managed_by_default);
  f.content = std::move(content);
  return f;
}

Result<common::ConfigFile> ReadMainRecord(std::string_view main_file, bool with_contents) {
  QX_ASSIGN_OR_RETURN(std::string path, util::AbsPath(main_file));
  QX_ASSIGN_OR_RETURN(util::file::FileInfo info, util::file::Stat(path));
  QX_ASSIGN_OR_RETURN(std::string content, util::FileGetContent(path));
  common::ConfigFile f;
  f.name = std::string(BaseName(path));
  f.location = path;
  f.updated = UnixSeconds(info.ModTime());
  f.size = info.Size();
  f.readonly = true;
  f.managed = false;
  f.version = 0;
  if (with_contents) f.content = std::move(content);
  return f;
}

// The absolute path of the file `name` of the store, cleaned.
Result<std::string> StorePath(const Store& s, std::string_view name) {
  QX_ASSIGN_OR_RETURN(std::string path, util::AbsPath(util::JoinPath({s.dir, name})));
  return path;
}

// An entry of a path exists but cannot be resolved: a link that leads nowhere, or a loop.
const Error kErrUnresolved = NewError("unresolved link");

// Where the cleaned absolute `path` really lies: the real path (every symbolic link resolved)
// of its longest leading part that exists, followed by the rest as written. The rest names
// entries not made yet, which a save makes as real directories. An existing entry that does
// not resolve is kErrUnresolved; another failure is the PathError of "realpath".
Result<std::string> RealPathOf(const std::string& path) {
  std::string head = path;
  for (;;) {
    if (char* real = ::realpath(head.c_str(), nullptr)) {
      std::string out(real);
      std::free(real);
      std::string_view rest = std::string_view(path).substr(head.size());
      if (out == "/" && !rest.empty()) rest.remove_prefix(1);  // "/" joined with "/a"
      return out.append(rest);
    }
    const int e = errno;
    struct stat st {};
    if (::lstat(head.c_str(), &st) == 0) {
      return S_ISLNK(st.st_mode) ? kErrUnresolved : util::file::PathError("realpath", head, e);
    }
    // Not there (or below a file, which the write then reports): look one level up.
    size_t slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") {
      return util::file::PathError("realpath", head, e);
    }
    head.resize(slash == 0 ? 1 : slash);
  }
}

// The place where a save or delete of the checked path `path` acts: its base name in the
// real path of its folder. Symbolic links on the way are resolved, so that a linked folder
// that leads out of the real configurations directory, or one that leads nowhere, is refused
// as a path outside it rather than written through. The entry itself is not followed: a save
// replaces a linked file by a file of its own and a delete moves or removes the link, and
// neither reaches what it names.
Result<std::string> StoreEntry(const Store& s, const std::string& path) {
  auto outside = [&] {
    return errors::Errorf("invalid config file: %s, outside of path: %v", path, s.dir);
  };
  Result<std::string> real_dir = RealPathOf(s.dir);
  if (!real_dir && real_dir.error() == kErrUnresolved) return outside();
  if (!real_dir) return real_dir.error();
  const size_t slash = path.rfind('/');
  Result<std::string> folder = RealPathOf(path.substr(0, slash == 0 ? 1 : slash));
  if (!folder && folder.error() == kErrUnresolved) return outside();
  if (!folder) return folder.error();
  std::string entry = util::JoinPath({*folder, std::string_view(path).substr(slash + 1)});
  if (!Below(*real_dir, entry)) return outside();
  return entry;
}

// Keeps the current content of `path` under its backup name while `path` itself stays in
// place (a hard link; a copy where the file system has none). A backup of the same
// millisecond is replaced, as a rename onto that name would replace it.
Error LinkBackup(const std::string& path) {
  std::string backup = BackupPath(path, runtime::WallNow());
  int e = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::link(path.c_str(), backup.c_str()) == 0) return util::file::SyncParent(backup);
    e = errno;
    if (e != EEXIST || ::unlink(backup.c_str()) != 0) break;
  }
  if (e != EPERM && e != EOPNOTSUPP && e != EMLINK) {
    return util::file::PathError("link", backup, e);
  }
  Result<int64_t> copied = util::CopyFile(path, backup);
  if (!copied) return copied.error();
  return Error();
}

}  // namespace

Error ValidateConfigPath(std::string_view dir, std::string_view path,
                         const std::vector<std::string>& extensions) {
  // The system calls end a path at its first NUL byte: the checks below would judge a
  // different path from the one opened ("a\0.yml" passes them and opens "a").
  if (path.find('\0') != std::string_view::npos) return kErrInvalidConfigFilename;
  QX_ASSIGN_OR_RETURN(std::string abs_dir, util::AbsPath(dir));
  QX_ASSIGN_OR_RETURN(std::string abs_path, util::AbsPath(path));
  std::string_view base = BaseName(abs_path);
  if (base.empty() || base.front() == '.') return kErrInvalidConfigFilename;
  // The test is on the extension alone, so an entry standing earlier in the name counts for
  // nothing: "x.yml.sh" is a ".sh" file.
  if (!extensions.empty() && !util::ContainsAnyInArray(ExtensionOf(base), extensions)) {
    return errors::Errorf("invalid config file: %s, only support: [%s]", abs_path,
                          util::JoinArray(extensions, " "));
  }
  if (!Below(abs_dir, abs_path)) {
    return errors::Errorf("invalid config file: %s, outside of path: %v", abs_path, abs_dir);
  }
  return Error();
}

Result<common::ConfigList> GetConfigs(bool with_contents, bool managed_only) {
  QX_ASSIGN_OR_RETURN(Store s, CurrentStore());
  common::ConfigList list;
  QX_ASSIGN_OR_RETURN(list.main, ReadMainRecord(s.main_file, with_contents));

  Error err = util::file::Walk(s.dir, [&](const util::file::DirEntry& e) {
    if (!e.is_regular) return;
    Result<common::ConfigFile> f = ReadRecord(s, s.dir, e.path);
    if (!f) {
      log::Tracef("skip config file %v: %v", e.path, f.error());
      return;
    }
    if (managed_only && !f->managed) return;
    if (!with_contents) f->content.clear();
    std::string key = f->name;
    list.configs.insert_or_assign(std::move(key), std::move(*f));
  });
  // A directory not made yet holds no files; saving the first one makes it.
  if (err && err.Code() == ENOENT && !util::FileExists(s.dir)) return list;
  // A walk that broke off would hand the manager a list with files missing, which it could
  // take for deletions: fail instead.
  if (err) return err;
  return list;
}

Result<common::ConfigFile> GetConfigFromFile(std::string_view dir, std::string_view path) {
  QX_ASSIGN_OR_RETURN(Store s, CurrentStore());
  return ReadRecord(s, dir, path);
}

Error SaveConfig(std::string_view name, const common::ConfigFile& file) {
  if (!file.managed) return SaveConfigStr(name, file.content);
  return SaveConfigStr(name, SetMarkers(file.content, file.version));
}

Error SaveConfigStr(std::string_view name, std::string_view content) {
  QX_ASSIGN_OR_RETURN(Store s, CurrentStore());
  QX_ASSIGN_OR_RETURN(std::string named, StorePath(s, name));
  log::Infof("write config file: %s", named);
  QX_RETURN_IF_ERROR(ValidateConfigPath(s.dir, named, s.extensions));
  QX_ASSIGN_OR_RETURN(const std::string path, StoreEntry(s, named));

  mode_t mode = 0644;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) mode = st.st_mode & 07777;
  if (exists && s.soft_delete) QX_RETURN_IF_ERROR(LinkBackup(path));
  std::string parent(path, 0, path.rfind('/'));
  QX_RETURN_IF_ERROR(util::file::MkdirAll(parent, 0755));
  return util::file::WriteFileAtomic(path, content, mode);
}

Error DeleteConfig(std::string_view name) {
  QX_ASSIGN_OR_RETURN(Store s, CurrentStore());
  QX_ASSIGN_OR_RETURN(std::string named, StorePath(s, name));
  log::Infof("delete config file: %s", named);
  QX_RETURN_IF_ERROR(ValidateConfigPath(s.dir, named, s.extensions));
  QX_ASSIGN_OR_RETURN(const std::string path, StoreEntry(s, named));
  if (!util::FileExists(path)) return errors::Errorf("file not exists: %s", named);
  if (s.soft_delete) {
    return util::file::SafeFileRotate(BackupPath(path, runtime::WallNow()), path);
  }
  return util::FileDelete(path);
}

std::string BackupPath(std::string_view path, std::chrono::system_clock::time_point at) {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return format::Sprintf("%s.%d.bak", path, ms);
}

bool IsBackupPath(std::string_view path) {
  constexpr std::string_view kSuffix = ".bak";
  if (!util::SuffixStr(path, kSuffix)) return false;
  std::string_view rest = path.substr(0, path.size() - kSuffix.size());
  size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == rest.size()) return false;
  for (char c : rest.substr(dot + 1)) {
    if (c < '0' || c > '9') return false;
  }
  // A name must stand before the stamp: "x/.5.bak" is no backup of ours.
  std::string_view name = BaseName(rest.substr(0, dot));
  return !name.empty();
}

}  // namespace qx::configs::config
