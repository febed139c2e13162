#include "framework/core/config/watch.h"

#include <sys/stat.h>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "framework/core/config/files.h"
#include "framework/core/util/files.h"
#include "framework/core/util/strings.h"
#include "platform/log/log.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/runtime.h"

namespace qx::config {

namespace {

struct Watch {
  std::string path;
  std::unique_ptr<fswatch::Watcher> notifier;
  std::vector<PathCallback> callbacks;  // guarded by State::mu
};

struct Queued {
  fswatch::Event event;
  std::shared_ptr<Watch> watch;
};

struct State {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Watch>> watches;
  std::vector<ChangeCallback> change;
  std::map<std::string, std::vector<SectionCallback>> sections;
  std::map<std::string, Config> last_seen;
  std::vector<std::string> extensions{".yml", ".yaml", ".tpl"};
  runtime::Duration pause = kDefaultEventPause;
  std::optional<runtime::Chan<Queued>> queue;  // made with the first watch of a run
  bool stopped = false;
};

State& S() {
  static State state;
  return state;
}

bool Stopped() {
  std::lock_guard lock(S().mu);
  return S().stopped;
}

void Forward(std::shared_ptr<Watch> watch, runtime::Chan<Queued> queue) {
  try {
    for (;;) {
      Result<fswatch::Event> ev = watch->notifier->Next();
      if (!ev) {
        // The kernel's queue of change notices overflowed: the changes in it are lost, but
        // the notifier goes on reporting later ones, and so does this watch.
        if (ev.error() == fswatch::kErrOverflow) {
          log::Warnf("file changes under %s were missed: %v", watch->path, ev.error());
          continue;
        }
        log::Debugf("error : %v", ev.error());
        return;
      }
      if (util::SuffixStr(ev->name, "~")) {
        log::Tracef("skip temp file:%s", ev->String());
        continue;
      }
      log::Tracef("config changed:%s", ev->String());
      if (!queue.Send(Queued{std::move(*ev), watch})) return;  // the queue was closed
    }
  } catch (const std::exception& e) {
    log::Tracef("error on handle configs,%s", e.what());
  }
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void NotifySections(const Config& tree) {
  std::vector<std::pair<std::string, std::vector<SectionCallback>>> todo;
  {
    std::lock_guard lock(S().mu);
    for (const auto& [name, cbs] : S().sections) {
      if (tree.HasField(name)) todo.emplace_back(name, cbs);
    }
  }
  for (const auto& [name, cbs] : todo) {
    Result<Config> sub = tree.Child(name, -1);
    if (!sub) {
      log::Errorf("failed to get config section %s: %v", name, sub.error());
      continue;
    }
    std::optional<Config> before;
    {
      std::lock_guard lock(S().mu);
      auto it = S().last_seen.find(name);
      if (it != S().last_seen.end()) before = it->second;
    }
    for (const SectionCallback& cb : cbs) cb(before, *sub);
    std::lock_guard lock(S().mu);
    S().last_seen.insert_or_assign(name, *sub);
  }
}

void Handle(const Queued& q) {
  const fswatch::Event& ev = q.event;
  if (ev.op == fswatch::kChmod) return;
  std::vector<std::string> exts;
  runtime::Duration pause;
  {
    std::lock_guard lock(S().mu);
    exts = S().extensions;
    pause = S().pause;
  }
  if (!exts.empty() && !util::SuffixAnyInArray(ev.name, exts)) return;
  log::Tracef("2 seconds wait, on:%s", ev.String());
  runtime::Sleep(pause);
  log::Tracef("2 seconds out, on:%s", ev.String());
  std::vector<PathCallback> path_cbs;
  std::vector<ChangeCallback> change_cbs;
  {
    std::lock_guard lock(S().mu);
    if (S().stopped) return;
    path_cbs = q.watch->callbacks;
    change_cbs = S().change;
  }
  for (const PathCallback& cb : path_cbs) cb(ev.name, ev.op);
  for (const ChangeCallback& cb : change_cbs) cb(ev.name, ev.op, ev.old_name);
  // Only a regular file is read: opening a FIFO of that name would wait for a writer, and
  // the dispatcher with it, for good.
  if ((util::SuffixStr(ev.name, ".yml") || util::SuffixStr(ev.name, ".yaml")) &&
      IsRegularFile(ev.name)) {
    Result<Config> tree = LoadFile(ev.name);
    if (!tree) {
      log::Errorf("failed to load config file %s: %v", ev.name, tree.error());
      return;
    }
    NotifySections(*tree);
  }
}

void Dispatch(runtime::Chan<Queued> queue) {
  while (std::optional<Queued> q = queue.Recv()) {
    if (Stopped()) continue;  // drained after a stop: dropped
    // One event's failure (a reload that raises, a callback that throws) must not end the
    // watching of every later change.
    try {
      Handle(*q);
    } catch (const std::exception& e) {
      log::Warnf("error on handle configs, %s, event: %s", e.what(), q->event.String());
    }
  }
}

}  // namespace

void SetEventPause(runtime::Duration pause) {
  std::lock_guard lock(S().mu);
  S().pause = pause;
}

runtime::Duration EventPause() {
  std::lock_guard lock(S().mu);
  return S().pause;
}

void EnableWatcher(std::string_view path) {
  if (!util::FileExists(path)) {
    log::Debugf("path: %v not exists, skip watcher", path);
    return;
  }
  AddPathToWatch(path, [](const std::string& name, uint32_t op) {
    fswatch::Event ev{name, op, {}};
    log::Debugf("reload file: %s,%s", name, ev.OpText());
  });
  log::Debugf("enable watcher on path: %v", path);
}

void AddPathToWatch(std::string_view path, PathCallback callback) {
  State& s = S();
  std::unique_lock lock(s.mu);
  auto it = s.watches.find(std::string(path));
  if (it != s.watches.end()) {
    it->second->callbacks.push_back(std::move(callback));
    return;
  }
  Result<std::unique_ptr<fswatch::Watcher>> notifier = fswatch::Watcher::New();
  if (!notifier) {
    log::Errorf("failed to create watcher for %s: %v", path, notifier.error());
    return;
  }
  auto watch = std::make_shared<Watch>();
  watch->path = std::string(path);
  watch->notifier = std::move(*notifier);
  watch->callbacks.push_back(std::move(callback));
  if (Error err = watch->notifier->Add(path)) {
    log::Errorf("failed to watch %s: %v", path, err);
    return;
  }
  s.watches.emplace(watch->path, watch);
  if (!s.queue) {
    s.queue.emplace(kEventQueueSize);
    s.stopped = false;
    runtime::Spawn([q = *s.queue] { Dispatch(q); });
  }
  runtime::Spawn([watch, q = *s.queue] { Forward(watch, q); });
}

void NotifyOnConfigChange(ChangeCallback callback) {
  std::lock_guard lock(S().mu);
  S().change.push_back(std::move(callback));
}

void AddSectionCallback(std::string section, SectionCallback callback) {
  std::lock_guard lock(S().mu);
  S().sections[std::move(section)].push_back(std::move(callback));
}

void SetValidExtension(std::vector<std::string> extensions) {
  std::lock_guard lock(S().mu);
  S().extensions = std::move(extensions);
}

void StopWatchers() {
  log::Tracef("stopping watchers");
  std::map<std::string, std::shared_ptr<Watch>> watches;
  std::optional<runtime::Chan<Queued>> queue;
  {
    std::lock_guard lock(S().mu);
    S().stopped = true;
    watches.swap(S().watches);
    queue.swap(S().queue);
  }
  for (const auto& [path, w] : watches) {
    log::Tracef("stopping watcher: %s", path);
    (void)w->notifier->Close();
    log::Tracef("stopped watcher: %s", path);
  }
  log::Tracef("start closing watcher events channel");
  if (queue) queue->Close();
}

}  // namespace qx::config
