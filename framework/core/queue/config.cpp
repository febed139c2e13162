#include "framework/core/queue/config.h"

#include "framework/core/errors/errors.h"
#include "framework/core/queue/value_read.h"
#include "framework/core/stats/stats.h"
#include "framework/core/util/strings.h"
#include "platform/format/format.h"

namespace qx::queue {

namespace {

using detail::IntField;
using detail::TextField;

void PutText(value::Map& m, std::string_view key, const std::string& s) {
  if (!s.empty()) m.Put(key, s);
}
void PutInt(value::Map& m, std::string_view key, int64_t n) {
  if (n != 0) m.Put(key, n);
}

}  // namespace

QueueConfig::QueueConfig(const QueueConfig& o)
    : ID(o.ID),
      Name(o.Name),
      Source(o.Source),
      Codec(o.Codec),
      Type(o.Type),
      Created(o.Created),
      labels_(o.Labels()) {}

QueueConfig& QueueConfig::operator=(const QueueConfig& o) {
  if (this == &o) return *this;
  std::optional<util::MapStr> labels = o.Labels();
  ID = o.ID;
  Name = o.Name;
  Source = o.Source;
  Codec = o.Codec;
  Type = o.Type;
  Created = o.Created;
  ReplaceLabels(std::move(labels));
  return *this;
}

std::optional<util::MapStr> QueueConfig::Labels() const {
  std::shared_lock lock(mu_);
  if (!labels_) return std::nullopt;
  return labels_->Clone();
}

void QueueConfig::UpdateLabel(std::string_view key, value::Value v) {
  std::unique_lock lock(mu_);
  if (!labels_) labels_.emplace();
  labels_->map().Put(key, std::move(v));
}

void QueueConfig::ReplaceLabels(std::optional<util::MapStr> labels) {
  std::unique_lock lock(mu_);
  labels_ = std::move(labels);
}

value::Value QueueConfig::ToValue() const {
  value::Map m;
  PutText(m, "id", ID);
  PutText(m, "name", Name);
  PutText(m, "source", Source);
  PutText(m, "codec", Codec);
  PutText(m, "type", Type);
  PutText(m, "created", Created);
  std::shared_lock lock(mu_);
  if (labels_ && !labels_->empty()) m.Put("label", labels_->Clone().ToValue());
  return m;
}

Result<QueueConfig> QueueConfig::FromValue(const value::Value& v) {
  if (!v.is_map()) return errors::Errorf("invalid queue config: %T", v);
  QueueConfig c;
  c.ID = TextField(v, "id");
  c.Name = TextField(v, "name");
  c.Source = TextField(v, "source");
  c.Codec = TextField(v, "codec");
  c.Type = TextField(v, "type");
  c.Created = TextField(v, "created");
  if (const value::Value* l = v.Find("label"); l && l->is_map())
    c.labels_ = util::MapStr(l->AsMap());
  return c;
}

void ConsumerConfig::KeepActive() const {
  stats::TimestampNow("consumer", {Base.ID, "last_active"});
}

std::optional<util::Time> ConsumerConfig::GetLastActiveTime() const {
  std::optional<stats::Time> t = stats::GetTimestamp("consumer", {Base.ID, "last_active"});
  if (!t) return std::nullopt;
  return util::Time(*t);
}

std::chrono::milliseconds ConsumerConfig::GetFetchMaxWaitMs() const {
  return std::chrono::milliseconds(FetchMaxWaitMs);
}

std::string ConsumerConfig::String() const {
  return format::Sprintf("group:%v,name:%v,id:%v,source:%v, simple:%v", Group, Name, Base.ID,
                         Source, SimpleSlicedGroup);
}

value::Value ConsumerConfig::ToValue() const {
  value::Map m;
  Base.AppendTo(m);
  PutText(m, "source", Source);
  PutText(m, "group", Group);
  PutText(m, "name", Name);
  PutText(m, "auto_reset_offset", AutoResetOffset);
  if (AutoCommitOffset) m.Put("auto_commit_offset", true);
  if (SimpleSlicedGroup) m.Put("simple_sliced_group", true);
  PutInt(m, "fetch_min_bytes", FetchMinBytes);
  PutInt(m, "fetch_max_bytes", FetchMaxBytes);
  PutInt(m, "fetch_max_messages", FetchMaxMessages);
  PutInt(m, "fetch_max_wait_ms", FetchMaxWaitMs);
  PutInt(m, "consume_timeout", ConsumeTimeoutInSeconds);
  PutInt(m, "eof_max_retry_times", EOFMaxRetryTimes);
  PutInt(m, "eof_retry_delay_in_ms", EOFRetryDelayInMs);
  PutInt(m, "client_expired_in_seconds", ClientExpiredInSeconds);
  m.Put("CommitLocker", value::Value::NewMap());
  return m;
}

Result<ConsumerConfig> ConsumerConfig::FromValue(const value::Value& v) {
  if (!v.is_map()) return errors::Errorf("invalid consumer config: %T", v);
  ConsumerConfig c;
  QX_RETURN_IF_ERROR(c.Base.ReadFrom(v));
  c.Source = TextField(v, "source");
  c.Group = TextField(v, "group");
  c.Name = TextField(v, "name");
  c.AutoResetOffset = TextField(v, "auto_reset_offset");
  if (const value::Value* b = v.Find("auto_commit_offset")) c.AutoCommitOffset = b->AsBool();
  if (const value::Value* b = v.Find("simple_sliced_group")) c.SimpleSlicedGroup = b->AsBool();
  c.FetchMinBytes = IntField(v, "fetch_min_bytes");
  c.FetchMaxBytes = IntField(v, "fetch_max_bytes");
  c.FetchMaxMessages = IntField(v, "fetch_max_messages");
  c.FetchMaxWaitMs = IntField(v, "fetch_max_wait_ms");
  c.ConsumeTimeoutInSeconds = IntField(v, "consume_timeout");
  c.EOFMaxRetryTimes = IntField(v, "eof_max_retry_times");
  c.EOFRetryDelayInMs = IntField(v, "eof_retry_delay_in_ms");
  c.ClientExpiredInSeconds = IntField(v, "client_expired_in_seconds");
  return c;
}

ConsumerConfig NewConsumerConfig(std::string_view queue, std::string_view group,
                                 std::string_view name) {
  ConsumerConfig c;
  c.Base.ID = util::MD5digest(format::Sprintf("%v_%v_%v", queue, group, name));
  c.Source = "dynamic";
  c.Group = std::string(group);
  c.Name = std::string(name);
  c.FetchMinBytes = 1;
  c.FetchMaxBytes = 20 * 1024 * 1024;
  c.FetchMaxMessages = 500;
  c.FetchMaxWaitMs = 10000;
  c.ConsumeTimeoutInSeconds = 60;
  c.EOFMaxRetryTimes = 10;
  c.EOFRetryDelayInMs = 500;
  c.ClientExpiredInSeconds = 60;
  return c;
}

std::string QueueSelector::ToString() const {
  auto list = [](const std::vector<std::string>& texts) {
    value::List l;
    for (const std::string& t : texts) l.Append(value::Value(t));
    return value::Value(std::move(l));
  };
  return format::Sprintf("ids:%v, keys:%v, labels:%v", list(Ids), list(Keys), Labels.ToValue());
}

}  // namespace qx::queue
