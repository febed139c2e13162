#include "framework/core/util/atomic_id.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "framework/core/errors/errors.h"
#include "framework/core/util/file/file.h"
#include "framework/core/util/files.h"
#include "platform/format/format.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/value/value.h"

namespace qx::util {

namespace {

constexpr std::string_view kFormatName = "quorlix-sequences";
constexpr int64_t kFormatVersion = 1;

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<AtomicID>, std::less<>> ids;
  std::string path;  // of ".sequences"; empty until a restore
  std::mutex restore_mu;
};

Registry& TheRegistry() {
  static Registry* r = new Registry();  // lives for the whole process
  return *r;
}

template <class T>
T NextValue(std::atomic<T>& seq, T max, T default_max) {
  const T limit = max == 0 ? default_max : max;
  T cur = seq.load(std::memory_order_relaxed);
  for (;;) {
    T next = cur >= limit ? 0 : cur + 1;
    if (seq.compare_exchange_weak(cur, next, std::memory_order_relaxed)) return next;
  }
}

std::shared_ptr<AtomicID> GetOrMake(std::string_view name, uint32_t s32, uint32_t m32, uint64_t s64,
                                    uint64_t m64) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  auto it = r.ids.find(name);
  if (it != r.ids.end()) return it->second;
  auto id = std::make_shared<AtomicID>(s32, m32, s64, m64);
  r.ids.emplace(std::string(name), id);
  return id;
}

std::string Encode(const std::map<std::string, std::shared_ptr<AtomicID>, std::less<>>& ids) {
  value::Map counters;
  for (const auto& [name, id] : ids) {
    counters.Put(name, value::Map{{"Sequence", uint64_t{id->Sequence()}},
                                  {"MaxSequence", uint64_t{id->MaxSequence()}},
                                  {"Sequence64", id->Sequence64()},
                                  {"MaxSequence64", id->MaxSequence64()}});
  }
  value::Map doc{
      {"format", std::string(kFormatName)}, {"version", kFormatVersion}, {"ID", counters}};
  Result<std::string> text = json::Write(doc);
  return text ? *text : std::string();
}

// A non-negative integer field of a counter record that fits `max`.
Result<uint64_t> Field(const value::Map& rec, std::string_view key, uint64_t max) {
  const value::Value* v = rec.Find(key);
  if (v == nullptr) return errors::Errorf("counter field %s is missing", key);
  uint64_t n = 0;
  if (v->kind() == value::Kind::kUint) {
    n = v->AsUint();
  } else if (v->kind() == value::Kind::kInt && v->AsInt() >= 0) {
    n = static_cast<uint64_t>(v->AsInt());
  } else {
    return errors::Errorf("counter field %s is not a non-negative integer", key);
  }
  if (n > max) return errors::Errorf("counter field %s is out of range", key);
  return n;
}

Result<std::map<std::string, std::shared_ptr<AtomicID>, std::less<>>> Decode(
    std::string_view text) {
  json::ReadOptions opts;
  opts.exact_integers = true;
  Result<value::Value> doc = json::Read(text, opts);
  if (!doc) return doc.error();
  if (doc->kind() != value::Kind::kMap) return errors::New("not a sequence record");
  const value::Map& m = doc->AsMap();
  const value::Value* fmt = m.Find("format");
  if (fmt == nullptr || fmt->kind() != value::Kind::kString || fmt->AsString() != kFormatName) {
    return errors::New("not a sequence record");
  }
  const value::Value* ver = m.Find("version");
  if (ver == nullptr || ver->kind() != value::Kind::kInt || ver->AsInt() != kFormatVersion) {
    return errors::New("unsupported sequence record version");
  }
  const value::Value* ids = m.Find("ID");
  if (ids == nullptr || ids->kind() != value::Kind::kMap) return errors::New("missing counters");
  std::map<std::string, std::shared_ptr<AtomicID>, std::less<>> out;
  for (const auto& entry : ids->AsMap()) {
    if (entry.value.kind() != value::Kind::kMap) {
      return errors::Errorf("counter %q is not a record", entry.key);
    }
    const value::Map& rec = entry.value.AsMap();
    QX_ASSIGN_OR_RETURN(uint64_t seq, Field(rec, "Sequence", UINT32_MAX));
    QX_ASSIGN_OR_RETURN(uint64_t max, Field(rec, "MaxSequence", UINT32_MAX));
    QX_ASSIGN_OR_RETURN(uint64_t seq64, Field(rec, "Sequence64", UINT64_MAX));
    QX_ASSIGN_OR_RETURN(uint64_t max64, Field(rec, "MaxSequence64", UINT64_MAX));
    out.emplace(std::string(entry.key),
                std::make_shared<AtomicID>(static_cast<uint32_t>(seq), static_cast<uint32_t>(max),
                                           seq64, max64));
  }
  return out;
}

// Removes what saves cut short by a crash left beside `path`: WriteFileAtomic's temporary
// files and the fixed-name temporary file of earlier versions. No save can be in progress:
// saves are serialised by the registry lock, and the instance lock keeps a second process out
// of the data directory.
void RemoveLeftovers(const std::string& path) {
  file::RemoveAtomicTemporaries(path);
  ::unlink((path + ".tmp").c_str());
}

// True when `path` is an owner-only regular file holding exactly `bytes`, as a save would
// leave it: the save is then skipped (a run that changed no counter writes and syncs nothing
// on its way out).
bool HoldsAlready(const std::string& path, std::string_view bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 ||
      static_cast<size_t>(st.st_size) != bytes.size()) {
    return false;
  }
  Result<std::string> text = FileGetContent(path);
  return text && *text == bytes;
}

}  // namespace

uint32_t AtomicID::Increment() { return NextValue(sequence_, max_sequence_, kDefaultMax32); }

uint64_t AtomicID::Increment64() { return NextValue(sequence64_, max_sequence64_, kDefaultMax64); }

std::shared_ptr<AtomicID> GetAutoIncrement32ID(std::string_view name, uint32_t start,
                                               uint32_t max) {
  return GetOrMake(name, start, max, 0, 0);
}

std::shared_ptr<AtomicID> GetAutoIncrement64ID(std::string_view name, uint64_t start,
                                               uint64_t max) {
  return GetOrMake(name, 0, 0, start, max);
}

void ClearAllID() {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  r.ids.clear();
}

Error SnapshotPersistID() {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  if (r.path.empty()) return Error();
  std::string bytes = Encode(r.ids);
  if (bytes.empty()) return errors::New("failed to encode the sequence counters");
  RemoveLeftovers(r.path);
  if (HoldsAlready(r.path, bytes)) return Error();
  if (Error err = file::WriteFileAtomic(r.path, bytes, 0600)) {
    log::Errorf("failed to save sequences to %s: %v", r.path, err);
    return err;
  }
  return Error();
}

Error RestorePersistID(std::string_view data_dir) {
  Registry& r = TheRegistry();
  std::lock_guard restore(r.restore_mu);
  std::string path = JoinPath({data_dir, ".sequences"});
  // The path becomes the target of saves only once the file is known to be missing or has
  // been loaded: a save after a failed restore would replace the counters the file still
  // holds by fresh ones.
  {
    std::unique_lock lock(r.mu);
    r.path.clear();
  }
  if (!FileExists(path)) {
    std::unique_lock lock(r.mu);
    r.path = std::move(path);
    return Error();
  }
  Result<std::string> text = FileGetContent(path);
  if (!text) return format::Errorf("failed to read sequences from %s: %w", path, text.error());
  auto decoded = Decode(*text);
  if (!decoded) {
    return format::Errorf("corrupt sequence file %s: %w", path, decoded.error());
  }
  std::unique_lock lock(r.mu);
  for (auto& [name, id] : *decoded) r.ids[name] = id;
  r.path = std::move(path);
  return Error();
}

}  // namespace qx::util
