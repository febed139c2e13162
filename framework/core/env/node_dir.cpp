#include "framework/core/env/node_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "framework/core/errors/errors.h"
#include "framework/core/util/file/file.h"
#include "framework/core/util/file/walk.h"
#include "framework/core/util/files.h"
#include "framework/core/util/instance_lock.h"
#include "framework/core/util/strings.h"
#include "framework/core/util/xid.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::env {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockFile = ".lock";
constexpr std::string_view kMetaFile = ".meta";

// Sets the id, reads or writes ".meta".
Error UseNode(config::SystemConfig& sys, std::string_view lower_name, std::string id) {
  sys.node.id = std::move(id);
  std::string data = NodeDirsOf(sys, lower_name).data;
  std::string meta = util::JoinPath({data, kMetaFile});
  if (util::FileExists(meta)) {
    QX_ASSIGN_OR_RETURN(std::string text, util::FileGetContent(meta));
    size_t comma = text.find(',');
    if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos) {
      sys.node.name = text.substr(comma + 1);
    }
    if (sys.node.name.empty()) sys.node.name = util::PickRandomName();
    return Error();
  }
  if (sys.node.name.empty()) sys.node.name = util::PickRandomName();
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return errors::Errorf("mkdir %s: %s", data, ec.message());
  ::chmod(data.c_str(), 0755);
  // Whole or not at all: a ".meta" cut short by a failed write or a crash would hold no name,
  // and every later start would pick a new one.
  return util::file::WriteFileAtomic(meta, format::Sprintf("%v,%v", sys.node.id, sys.node.name),
                                     0644);
}

}  // namespace

NodeDirs NodeDirsOf(const config::SystemConfig& sys, std::string_view lower_name) {
  return NodeDirs{util::JoinPath({sys.path.data, lower_name, "nodes", sys.node.id}),
                  util::JoinPath({sys.path.logs, lower_name, "nodes", sys.node.id})};
}

Result<NodeDirs> FindWorkingDir(config::SystemConfig& sys, std::string_view lower_name,
                                bool trace) {
  std::string taken = sys.node.id;
  std::string nodes = util::JoinPath({sys.path.data, lower_name, "nodes"});
  if (taken.empty() && util::FileExists(nodes)) {
    Result<std::vector<util::file::DirEntry>> entries = util::file::ReadDir(nodes);
    if (!entries) {
      const int code = static_cast<int>(entries.error().Code().value_or(EIO));
      return errors::Errorf("read dir %s: %s", nodes, std::strerror(code));
    }
    if (trace) log::Tracef("finding files in working dir:%v", entries->size());
    int64_t in_use = 0;
    for (const util::file::DirEntry& e : *entries) {
      // A node directory is a real one: a link to a directory is not taken.
      const bool is_dir = e.is_dir;
      const std::string& name = e.name;
      if (trace) log::Tracef("checking dir: %s,%v", name, is_dir);
      if (!is_dir) continue;
      std::string lock = util::JoinPath({e.path, kLockFile});
      if (!util::FileExists(lock)) {
        taken = name;
        break;
      }
      Result<std::string> content = util::FileGetContent(lock);
      std::string_view text = content ? TrimSpaces(*content) : std::string_view();
      if (content && text.empty()) {
        // An empty lock names nobody: the same rule as the instance lock, remove and go on.
        if (Error err = util::FileDelete(lock)) return err;
        log::Debugf("missing pid in file [%v], remove the lock file and continue", lock);
        taken = name;
        break;
      }
      Result<int64_t> pid = content ? util::ToInt64(text) : Result<int64_t>(content.error());
      if (!pid || *pid <= 0) {
        (void)util::FileDelete(lock);
        return errors::Errorf("invalid lock file: %v, deleting now", lock);
      }
      if (trace) log::Tracef("lock found [%v] in dir: %v", *pid, name);
      bool alive = util::CheckProcessExists(static_cast<int>(*pid));
      if (trace) log::Tracef("process [%v] exists: %v", *pid, alive);
      if (!alive) {
        if (Error err = util::FileDelete(lock)) return err;
        if (trace) log::Debugf("dead process with broken lock file, removed: %s", lock);
        taken = name;
        break;
      }
      if (!sys.allow_multi_instance) {
        taken = name;  // the instance lock refuses the start
        break;
      }
      if (trace) log::Tracef("data folder [%v] is in used by [%v], continue", name, *pid);
      ++in_use;
      if (in_use >= sys.max_num_of_instances) {
        return errors::Errorf(
            "reach max num of instances on this node, max_num_of_instances is: %v",
            sys.max_num_of_instances);
      }
    }
  }
  if (taken.empty()) taken = util::GetUUID();
  QX_RETURN_IF_ERROR(UseNode(sys, lower_name, std::move(taken)));
  return NodeDirsOf(sys, lower_name);
}

}  // namespace qx::env
