#include "framework/core/queue/fakes.h"

#include "framework/core/errors/errors.h"

namespace qx::queue {

Result<std::optional<std::string>> MemoryStore::GetValue(std::string_view b, std::string_view k) {
  auto it = data.find(Key(b, k));
  if (it == data.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Error MemoryStore::AddValue(std::string_view b, std::string_view k, std::string_view v) {
  ++writes;
  data[Key(b, k)] = std::string(v);
  return Error();
}

Result<bool> MemoryStore::ExistsKey(std::string_view b, std::string_view k) {
  return data.count(Key(b, k)) > 0;
}

Error MemoryStore::DeleteKey(std::string_view b, std::string_view k) {
  data.erase(Key(b, k));
  return Error();
}

std::string MemoryStore::Key(std::string_view b, std::string_view k) {
  return std::string(b) + "/" + std::string(k);
}

Error MemoryBackend::Destroy(std::string_view name) {
  if (destroy_error) return destroy_error;
  messages.erase(std::string(name));
  return Error();
}

std::vector<std::string> MemoryBackend::GetQueues() {
  std::vector<std::string> out;
  for (const auto& [name, list] : messages) out.push_back(name);
  return out;
}

uint64_t MemoryBackend::GetStorageSize(std::string_view name) {
  auto it = storage.find(std::string(name));
  return it == storage.end() ? 0 : it->second;
}

Error MemoryBackend::Push(std::string_view name, std::string_view data) {
  if (on_push) on_push();
  messages[std::string(name)].emplace_back(data);
  return push_error;
}

int64_t MemoryBackend::Depth(std::string_view name) {
  auto it = messages.find(std::string(name));
  return it == messages.end() ? 0 : static_cast<int64_t>(it->second.size());
}

Result<std::shared_ptr<ConsumerAPI>> MemoryBackend::AcquireConsumer(const QueueConfig& q,
                                                                    const ConsumerConfig&) {
  if (acquire_error) return acquire_error;
  ++acquired;
  return std::shared_ptr<ConsumerAPI>(std::make_shared<MemoryConsumer>(this, &messages[q.ID]));
}

Result<bool> MemoryBackend::CommitOffset(const QueueConfig&, const ConsumerConfig& c,
                                         const Offset& o) {
  if (commit_error) return commit_error;
  offsets[c.Key()] = o;
  return true;
}

Error MemoryBackend::DeleteOffset(const QueueConfig&, const ConsumerConfig& c) {
  if (delete_offset_error) return delete_offset_error;
  offsets.erase(c.Key());
  return Error();
}

Result<Offset> MemoryBackend::GetOffset(const QueueConfig&, const ConsumerConfig& c) {
  auto it = offsets.find(c.Key());
  if (it == offsets.end()) return errors::New("no offset");
  return it->second;
}

Error MemoryBackend::ReleaseConsumer(const QueueConfig&, const ConsumerConfig&,
                                     const std::shared_ptr<ConsumerAPI>&) {
  ++released;
  return Error();
}

Error PurgingMemoryBackend::Empty(std::string_view name) {
  if (empty_error) return empty_error;
  messages[std::string(name)].clear();
  return Error();
}

Result<std::pair<std::vector<Message>, bool>> MemoryConsumer::FetchMessages(Context* ctx,
                                                                            int64_t max) {
  if (!backend_->fetch_panic.empty()) throw Panic(backend_->fetch_panic);
  int64_t total = static_cast<int64_t>(messages_->size());
  if (position_ >= total) return kErrEmptyQueue;
  std::vector<Message> out;
  while (position_ < total && static_cast<int64_t>(out.size()) < max) {
    Message m;
    m.Data = (*messages_)[static_cast<size_t>(position_)];
    m.Size = static_cast<int64_t>(m.Data.size());
    m.Offset_ = Offset{0, position_, 0};
    m.NextOffset = Offset{0, position_ + 1, 0};
    out.push_back(std::move(m));
    ++position_;
  }
  ctx->MessageCount = static_cast<int64_t>(out.size());
  ctx->UpdateNextOffset(0, position_);
  bool timeout = static_cast<int64_t>(out.size()) < max;
  return std::make_pair(std::move(out), timeout);
}

Error MemoryConsumer::ResetOffset(int64_t segment, int64_t position) {
  if (segment != 0 || position < 0) return errors::New("no such position");
  position_ = position;
  return Error();
}

Result<stats::Time> TimestampProvider::GetTimestamp(std::string_view category,
                                                    std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = times_.find(std::string(category) + ":" + std::string(key));
  if (it == times_.end()) return errors::New("no timestamp");
  return it->second;
}

void TimestampProvider::IncrementBy(std::string_view category, std::string_view key, int64_t n) {
  std::lock_guard lock(mu_);
  counts_[std::string(category) + ":" + std::string(key)] += n;
}

void TimestampProvider::RecordTimestamp(std::string_view category, std::string_view key,
                                        stats::Time t) {
  std::lock_guard lock(mu_);
  times_[std::string(category) + ":" + std::string(key)] = t;
}

int64_t TimestampProvider::Count(const std::string& key) {
  std::lock_guard lock(mu_);
  return counts_[key];
}

TimestampProvider& RegisteredTimestampProvider() {
  static TimestampProvider* p = [] {
    auto shared = std::make_shared<TimestampProvider>();
    stats::Register(shared);
    return shared.get();
  }();
  return *p;
}

}  // namespace qx::queue
