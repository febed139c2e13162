#include "framework/core/logging/logger/receivers.h"

namespace qx::logging::logger {

Error FileReceiver::Receive(const log::Record& record, std::string_view line) {
  if (record.level < min_level_ || writer_ == nullptr) return Error();
  return writer_->Write(line).error();
}

WebsocketReceiver::Filter WebsocketReceiver::MakeFilter(const std::string& pattern) {
  Filter f;
  if (pattern.empty() || pattern == "*") return f;
  f.active = true;
  f.pattern = radix::Compile({pattern});
  return f;
}

WebsocketReceiver::WebsocketReceiver(const config::LoggingConfig& config, log::Level min_level,
                                     PushHandler handler)
    : min_level_(min_level),
      handler_(std::move(handler)),
      file_(MakeFilter(config.file_pattern)),
      func_(MakeFilter(config.func_pattern)),
      message_(MakeFilter(config.message_pattern)) {}

Error WebsocketReceiver::Receive(const log::Record& record, std::string_view) {
  if (record.level < min_level_) return Error();
  std::string cut;
  std::string_view message = record.message;
  if (message.size() > kPushMessageLimit) {
    cut.assign(message.substr(0, kPushMessageLimit));
    cut += "...";
    message = cut;
  }
  if (file_.active && !file_.pattern.Match(log::BaseName(record.file))) return Error();
  if (func_.active && !func_.pattern.Match(log::ShortFunctionName(record.function))) {
    return Error();
  }
  if (message_.active && !message_.pattern.Match(message)) return Error();
  if (handler_) handler_(message, record.level, record);
  return Error();
}

}  // namespace qx::logging::logger
