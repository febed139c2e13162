// The receivers the shell gives the logger: a writer at a minimum level, and the websocket
// receiver that pushes lines to live viewers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/config/system_config.h"
#include "framework/core/radix/pattern_trie.h"
#include "platform/io/io.h"
#include "platform/log/receiver.h"

namespace qx::logging::logger {

// Hands each line at or above its level to a byte writer. Lines below the level, and every
// line when there is no writer, are dropped without error; otherwise the writer's error is
// the result. Flush and Close reach the writer when it has such operations.
class FileReceiver final : public log::Receiver {
 public:
  FileReceiver(std::shared_ptr<io::Writer> writer, log::Level min_level,
               std::function<Error()> flush = {}, std::function<Error()> close = {})
      : writer_(std::move(writer)),
        min_level_(min_level),
        flush_(std::move(flush)),
        close_(std::move(close)) {}

  Error Receive(const log::Record& record, std::string_view line) override;
  Error Flush() override { return flush_ ? flush_() : Error(); }
  Error Close() override { return close_ ? close_() : Error(); }

  log::Level min_level() const { return min_level_; }

 private:
  std::shared_ptr<io::Writer> writer_;
  log::Level min_level_;
  std::function<Error()> flush_;
  std::function<Error()> close_;
};

// A FileReceiver around `writer`, which is flushed and closed with the receiver when it has
// Flush() and Close() returning an Error.
template <class W>
std::shared_ptr<FileReceiver> NewFileReceiver(std::shared_ptr<W> writer, log::Level min_level) {
  std::function<Error()> flush, close;
  if constexpr (requires(W & w) {
                  { w.Flush() } -> std::same_as<Error>;
                }) {
    flush = [writer] { return writer->Flush(); };
  }
  if constexpr (requires(W & w) {
                  { w.Close() } -> std::same_as<Error>;
                }) {
    close = [writer] { return writer->Close(); };
  }
  return std::make_shared<FileReceiver>(std::move(writer), min_level, std::move(flush),
                                        std::move(close));
}

// What the websocket receiver hands on: the message (cut to 300 bytes and "..."), its level and
// the whole record for the call's place.
using PushHandler =
    std::function<void(std::string_view message, log::Level level, const log::Record& record)>;

// Longest message a pushed line carries before it is cut.
inline constexpr size_t kPushMessageLimit = 300;

// Passes lines to a handler for live viewing, filtered by the push level and by wildcard
// patterns ("*" any run) on the source file's base name, the short function name and the
// (cut) message; an empty or "*" pattern filters nothing. Without a handler nothing is passed
// on. Never fails.
class WebsocketReceiver final : public log::Receiver {
 public:
  WebsocketReceiver(const config::LoggingConfig& config, log::Level min_level, PushHandler handler);
  Error Receive(const log::Record& record, std::string_view line) override;

 private:
  struct Filter {
    bool active = false;
    radix::Pattern pattern;
  };
  static Filter MakeFilter(const std::string& pattern);

  log::Level min_level_;
  PushHandler handler_;
  Filter file_, func_, message_;
};

}  // namespace qx::logging::logger
