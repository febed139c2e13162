// The process's leveled, asynchronous logger.
//
//   log::Infof("initializing %s, pid: %v", name, pid);   // format::Sprintf's verbs
//   log::Warn("slow answer from ", host, ": ", elapsed);  // values one after another
//   log::Flush();                                          // every line above is written
//
// Each call captures the caller's file, line and function. A call below the logger's level
// returns at once, before its message is formatted. Otherwise the caller formats the message
// and queues a record; one writer thread formats the line and hands it to every receiver, so
// callers never wait for output. Lines keep the order in which they were queued, so each
// thread's lines come out in its own order. The queue is bounded: when it is full a caller
// waits for room rather than losing its line (the writer thread itself never waits: a line it
// logs from inside a receiver is written right after the line being written, ahead of the
// queue).
//
// Process-wide state of this package, all of it here and in logger.cpp: the level, the debug
// switch, the list of receivers (at start one ConsoleReceiver), the line formatter (at start
// DefaultFormatter), the queue and its writer thread. The logger is made on first use and
// lives until the process ends; lines queued before a normal exit are written at exit.
//
// Inside namespace qx::log, `Error` names the plain error-level form below: write qx::Error
// there for the error type.
//
// Plain forms: `log::Info(a, b, c)` is a class template whose constructor logs (so that the
// caller's location can follow a parameter pack). Its first argument must not be a lone
// variable name (`log::Info(x);` declares a variable x); write `log::Infof("%v", x)` then.
#pragma once

#include <atomic>
#include <memory>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "platform/format/format.h"
#include "platform/log/formatter.h"
#include "platform/log/level.h"
#include "platform/log/receiver.h"
#include "platform/log/record.h"

namespace qx::log {

namespace detail {
extern constinit std::atomic<int> g_level;
void Logf(Level level, const std::source_location& loc, std::string_view fmt,
          std::span<const format::Arg> args);
void LogPlain(Level level, const std::source_location& loc, std::span<const format::Arg> args);
}  // namespace detail

// The logger's level (kInfo at start): lines below it are not logged; kOff logs nothing.
void SetLevel(Level level);
Level GetLevel();
// True when a line at `level` would be logged: one atomic load.
inline bool Enabled(Level level) {
  return level != Level::kOff &&
         static_cast<int>(level) >= detail::g_level.load(std::memory_order_relaxed);
}

// The global debug switch (off at start). Diagnostics that only help a developer are logged
// only while it is on; code tests it with DebugSwitch().
void SetDebugSwitch(bool on);
bool DebugSwitch();

// Replaces the receivers: lines queued before the call go to the earlier list, which is then
// flushed; receivers that are not in `receivers` are closed.
void SetReceivers(std::vector<std::shared_ptr<Receiver>> receivers);
// Adds one receiver for the lines queued after the call.
void AddReceiver(std::shared_ptr<Receiver> receiver);
// Removes and closes every receiver: later lines go nowhere until one is added.
void ClearReceivers();
// Replaces the line formatter (nullptr: the default line) for lines written after the lines
// queued before the call.
void SetFormatter(std::shared_ptr<const Formatter> formatter);

// Returns once every line queued before the call has been handed to every receiver and every
// receiver's Flush has returned; lines the receivers logged meanwhile are written before it
// returns too. Called from inside a receiver, it returns at once.
void Flush();

// Most lines a full queue holds before callers wait.
inline constexpr size_t kQueueCapacity = 4096;

// The format text of the *f forms, carrying the caller's location.
struct FormatText {
  template <class S>
  requires std::convertible_to<const S&, std::string_view> FormatText(
      const S& fmt,  // NOLINT: built implicitly from the format text
      std::source_location where = std::source_location::current())
      : text(fmt), loc(where) {}
  std::string_view text;
  std::source_location loc;
};

template <class... A>
void Logf(Level level, FormatText fmt, const A&... args) {
  if (!Enabled(level)) return;
  if constexpr (sizeof...(A) == 0) {
    detail::Logf(level, fmt.loc, fmt.text, {});
  } else {
    const format::Arg list[] = {format::Arg(args)...};
    detail::Logf(level, fmt.loc, fmt.text, list);
  }
}

template <class... A>
void Tracef(FormatText fmt, const A&... args) {
  Logf(Level::kTrace, fmt, args...);
}
template <class... A>
void Debugf(FormatText fmt, const A&... args) {
  Logf(Level::kDebug, fmt, args...);
}
template <class... A>
void Infof(FormatText fmt, const A&... args) {
  Logf(Level::kInfo, fmt, args...);
}
template <class... A>
void Warnf(FormatText fmt, const A&... args) {
  Logf(Level::kWarn, fmt, args...);
}
template <class... A>
void Errorf(FormatText fmt, const A&... args) {
  Logf(Level::kError, fmt, args...);
}
template <class... A>
void Criticalf(FormatText fmt, const A&... args) {
  Logf(Level::kCritical, fmt, args...);
}

namespace detail {
template <class... A>
void Plain(Level level, const std::source_location& loc, const A&... args) {
  if (!Enabled(level)) return;
  if constexpr (sizeof...(A) == 0) {
    LogPlain(level, loc, {});
  } else {
    const format::Arg list[] = {format::Arg(args)...};
    LogPlain(level, loc, list);
  }
}
}  // namespace detail

#define QX_LOG_PLAIN_FORM_(Name, kLevel)                                                 \
  template <class... A>                                                                  \
  struct Name {                                                                          \
    Name(const A&... args, std::source_location loc = std::source_location::current()) { \
      detail::Plain(Level::kLevel, loc, args...);                                        \
    }                                                                                    \
  };                                                                                     \
  template <class... A>                                                                  \
  Name(const A&...) -> Name<A...>;

QX_LOG_PLAIN_FORM_(Trace, kTrace)
QX_LOG_PLAIN_FORM_(Debug, kDebug)
QX_LOG_PLAIN_FORM_(Info, kInfo)
QX_LOG_PLAIN_FORM_(Warn, kWarn)
QX_LOG_PLAIN_FORM_(Error, kError)
QX_LOG_PLAIN_FORM_(Critical, kCritical)
#undef QX_LOG_PLAIN_FORM_

}  // namespace qx::log
