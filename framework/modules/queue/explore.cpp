// The route that shows a queue's messages from an offset.
#include "framework/core/errors/errors.h"
#include "framework/core/queue/queue.h"
#include "framework/modules/queue/api.h"
#include "platform/format/format.h"
#include "platform/format/utf8.h"
#include "platform/log/log.h"

namespace qx::queue {

namespace {

constexpr std::string_view kExploreClient = "api";

struct Fetched {
  std::vector<Message> messages;
  bool timeout = false;
  Error err;
};

// Acquires a consumer at the offset, fetches up to `size` messages and releases it.
Fetched Fetch(const QueueConfigPtr& q, std::string_view queue_text, const Offset& offset,
              int64_t size, std::string_view group, std::string_view name, Context* ctx) {
  ConsumerConfig c = NewConsumerConfig(queue_text, group, name);
  c.FetchMaxMessages = size;
  c.FetchMaxWaitMs = 500;
  c.EOFMaxRetryTimes = 10;
  c.FetchMaxBytes = 512000;
  Result<std::shared_ptr<ConsumerAPI>> consumer = AcquireConsumer(q, c, kExploreClient);
  Fetched out;
  if (!consumer || *consumer == nullptr) {
    out.err = consumer ? errors::Errorf("can't acquire consumer [%v] for [%v]", c.Key(), q->Name)
                       : consumer.error();
    if (Is(out.err, kErrEmptyQueue)) {
      log::Debugf("queue [%v] is empty, skip consumer [%v]", q->Name, c.Key());
    } else {
      log::Errorf("can't acquire consumer [%v] for [%v]", c.Key(), q->Name);
    }
    return out;
  }
  // Released on every path from here, before the answer is written: a consumer left in the
  // fighting list would refuse the next exploration under this group and name.
  try {
    out.err = (*consumer)->ResetOffset(offset.Segment, offset.Position);
    if (!out.err) {
      Result<std::pair<std::vector<Message>, bool>> got = (*consumer)->FetchMessages(ctx, size);
      if (got) {
        out.messages = std::move(got->first);
        out.timeout = got->second;
      } else {
        out.err = got.error();
      }
      if (log::DebugSwitch()) {
        log::Tracef("%v,%v,%v", out.messages.size(), out.timeout, out.err);
      }
    }
  } catch (...) {
    IgnoreError(ReleaseConsumer(q, c, *consumer));  // the raised error is what counts
    throw;
  }
  if (Error err = ReleaseConsumer(q, c, *consumer)) {
    log::Errorf("failed to release consumer [%v] of [%v]: %v", c.Key(), q->Name, err);
  }
  return out;
}

}  // namespace

std::pair<std::string, bool> MessageText(std::string_view data, int64_t max_bytes) {
  size_t limit = data.size();
  if (max_bytes > 0 && data.size() > static_cast<size_t>(max_bytes)) {
    limit = static_cast<size_t>(max_bytes);
  }
  std::string text;
  text.reserve(limit);
  size_t i = 0;
  while (i < data.size()) {
    char32_t r;
    size_t n = format::DecodeRune(data, i, &r);
    if (i + n > limit) break;  // the whole character fits, or none of it goes in
    if (r == format::kRuneError && n == 1) {
      format::AppendRune(text, r);
    } else {
      text.append(data.substr(i, n));
    }
    i += n;
  }
  if (i == data.size()) return {std::move(text), false};
  text += format::Sprintf("\n...[truncated %v of %v bytes]", data.size() - i, data.size());
  return {std::move(text), true};
}

void API::QueueExplore(W& w, R& r, const P& ps) {
  std::string id = ps.MustGetParameter("id");
  std::string offset_text = GetParameterOrDefault(r, "offset", "0,0");
  int64_t size = GetIntOrDefault(r, "size", 5);
  int64_t max_msg_bytes = GetIntOrDefault(r, "max_msg_bytes", 262144);
  std::string group = GetParameterOrDefault(r, "group", "api");
  std::string name = GetParameterOrDefault(r, "name", "api");
  Result<Offset> offset = DecodeFromString(offset_text);
  if (!offset) {
    IgnoreError(WriteError(w, offset.error().Message(), 400));  // the client went away
    return;
  }
  Context ctx;
  ctx.InitOffset = *offset;
  log::Debugf("queue explore [%v] offset [%v] size [%v]", id, offset_text, size);

  Fetched fetched;
  if (QueueConfigPtr q = SmartGetConfig(id)) {
    fetched = Fetch(q, id, *offset, size, group, name, &ctx);
  } else {
    fetched.err = errors::Errorf("queue [%v] not exists", id);
  }

  value::Map answer;
  int code = 200;
  if (Is(fetched.err, kErrEmptyQueue)) {
    answer.Put("empty", true);
  } else if (fetched.err) {
    answer.Put("error", std::string(fetched.err.Message()));
    code = 500;
  }
  if (!fetched.messages.empty()) {
    value::List list;
    for (const Message& m : fetched.messages) {
      auto [text, truncated] = MessageText(m.Data, max_msg_bytes);
      value::Map entry{
          {"message", std::move(text)}, {"offset", m.Offset_.String()}, {"size", m.Size}};
      if (truncated) entry.Put("truncated", true);
      list.Append(entry);
    }
    answer.Put("messages", list);
    answer.Put("context", ctx.ToValue());
    answer.Put("timeout", fetched.timeout);
  }
  IgnoreError(WriteJSON(w, answer, code));  // the client went away
}

}  // namespace qx::queue
