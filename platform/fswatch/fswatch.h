// File-change notification over inotify, read through the runtime's netpoller.
//
//   Result<std::unique_ptr<fswatch::Watcher>> w = fswatch::Watcher::New();   // inside Run
//   (*w)->Add("config");                  // a directory: every entry in it
//   (*w)->Add("quorlix.yml");             // a file: only that name in its directory
//   while (Result<fswatch::Event> ev = (*w)->Next()) Handle(*ev);   // ends after Close
//
// Contract:
//   - Operations: kCreate (an entry created or moved in), kWrite (content written), kRemove
//     (deleted), kRename (moved away), kChmod (metadata changed). One inotify record gives one
//     event, so a combined operation is rare but possible; test with `op & kWrite`.
//   - Names: for a watched directory the directory as given joined with the entry's name; for
//     a watched file the file's path as given. A watched directory that is itself removed or
//     moved reports kRemove / kRename with its own path.
//   - Files are watched through their directory, filtered by name, so a watch survives an
//     editor that saves by writing a new file and renaming it over the old one (the replacement
//     reports kCreate for the file's name).
//   - A rename within watched directories gives the destination's kCreate event the source's
//     name in `old_name`.
//   - Errors: Add fails with the system's error for a path that cannot be watched. Next fails
//     with runtime::kErrClosed once Close was called (a task parked in Next wakes at once), and
//     with kErrOverflow when the kernel dropped events.
//   - Concurrency: one task calls Next; Add and Close may be called from any task of the same
//     Run. A Watcher belongs to the Run it was made in.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/runtime/poll.h"

namespace qx::fswatch {

enum Op : uint32_t {
  kCreate = 1,
  kWrite = 2,
  kRemove = 4,
  kRename = 8,
  kChmod = 16,
};

// "the kernel dropped file-change events"
extern const Error kErrOverflow;

struct Event {
  std::string name;
  uint32_t op = 0;
  std::string old_name;  // for a kCreate that ends a rename, where known

  // The operations joined by "|" (CREATE, WRITE, REMOVE, RENAME, CHMOD).
  std::string OpText() const;
  // `"<name>": <ops>`.
  std::string String() const;
};

class Watcher {
 public:
  static Result<std::unique_ptr<Watcher>> New();
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  Error Add(std::string_view path);
  Result<Event> Next();
  Error Close();
  // The rename sources whose destination's half has not come yet (at most 64: the oldest is
  // dropped first); what the watcher holds for them is all it keeps between events.
  size_t PendingRenames();

 private:
  explicit Watcher(runtime::PollFd fd) : fd_(std::move(fd)) {}
  // One inotify watch: a directory, and the names in it that are watched (empty: all).
  struct Dir {
    std::string path;
    bool whole = false;           // the directory itself was added
    std::set<std::string> files;  // names added as files, with the path given for each
    std::map<std::string, std::string> given;
  };
  void Parse(const char* data, size_t n);

  runtime::PollFd fd_;
  std::mutex mu_;
  std::map<int, Dir> dirs_;
  std::deque<Event> pending_;
  std::map<uint32_t, std::string> moved_from_;  // rename cookie -> source name
  bool overflow_ = false;
};

}  // namespace qx::fswatch
