#include "framework/core/keystore/cmd.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <vector>

#include "framework/core/errors/errors.h"
#include "framework/core/keystore/keystore.h"
#include "framework/core/util/strings.h"
#include "framework/core/util/terminal.h"
#include "platform/base/trim.h"
#include "platform/flag/flag_set.h"
#include "platform/format/format.h"
#include "platform/runtime/blocking.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/signal_hub.h"

namespace qx::keystore {

namespace {

constexpr std::string_view kUsage =
    "usage : keystore <command> [<args>]\n"
    "These are common keystore commands used in various situations:\n"
    "add\tAdd keystore secret\n"
    "list\tList keystore keys\n"
    "remove\tremove keystore secret\n";

// A command's outcome: an error to print, or a status decided by an option parser.
struct Outcome {
  Error err;
  int status = 0;
};

// Turns terminal echo off for its lifetime when `fd` is a terminal.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (fd_ < 0 || !::isatty(fd_) || ::tcgetattr(fd_, &saved_) != 0) {
      fd_ = -1;
      return;
    }
    struct termios t = saved_;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(fd_, TCSAFLUSH, &t) != 0) fd_ = -1;
  }
  ~EchoOff() { Restore(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  bool active() const { return fd_ >= 0; }
  // Turns echo back on now (once).
  void Restore() {
    if (fd_ >= 0) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    fd_ = -1;
  }

 private:
  int fd_;
  struct termios saved_ {};
};

// One line of `in` with echo off on a terminal. An interrupt, termination or quit request
// while it waits still ends the program by that signal, but only once echo is back on: the
// program would otherwise end with the terminal left without echo. The read runs on a helper
// thread so that the task can take the signal meanwhile.
Result<std::string> ReadHidden(const CmdIO& io) {
  if (!runtime::InTask()) {
    EchoOff hidden(io.in_fd);
    return util::ReadInput(io.in);
  }
  // Listening before echo goes off: a signal never finds echo off and nobody listening.
  runtime::Chan<int> events(4);  // 0: the line is read; otherwise the signal that came
  runtime::Subscribe(events, {SIGINT, SIGTERM, SIGQUIT});
  EchoOff hidden(io.in_fd);
  if (!hidden.active()) {
    runtime::Unsubscribe(events);
    return util::ReadInput(io.in);
  }
  struct Read {
    Result<std::string> line = errors::New("EOF");
  };
  auto read = std::make_shared<Read>();
  std::istream& in = io.in;  // the process's standard input: it outlives the helper
  runtime::BlockingDetached([read, events, &in] {
    read->line = util::ReadInput(in);
    (void)events.TrySend(0);
  });
  const int event = events.Recv().value_or(0);
  runtime::Unsubscribe(events);
  if (event != 0) {
    hidden.Restore();
    io.out << "\n" << std::flush;
    // The signal's default effect, as the signal hub gives it when nobody listens.
    ::signal(event, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, event);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(event);
  }
  return read->line;
}

Error Failf(std::string_view prefix, const Error& cause) {
  return NewError(format::Sprintf(std::string(prefix), cause.Message()), cause);
}

Outcome Add(std::span<const std::string> args, const CmdIO& io) {
  flag::FlagSet flags("add");
  bool* from_stdin = flags.Bool("stdin", false, "Use the stdin as the source of the secret");
  bool* force = flags.Bool("force", false, "Override the existing key");
  // Options may stand anywhere among the positional arguments.
  std::vector<std::string> options, positional;
  for (const std::string& a : args) (a.starts_with("-") ? options : positional).push_back(a);
  if (Error err = flags.Parse(options)) {
    io.err << flags.ErrorText(err);
    return {Error(), flag::ExitStatus(err)};
  }
  if (positional.empty()) return {errors::New("failed to add the secret: no key provided")};
  const std::string key(TrimSpaces(positional[0]));

  Result<std::shared_ptr<Keystore>> ks = GetOrInitKeystore();
  if (!ks) return {Failf("init keystore error: %v\n", ks.error())};
  Result<WritableKeystore*> writable = AsWritableKeystore(**ks);
  if (!writable) return {Failf("init keystore error: %v\n", writable.error())};

  if ((*ks)->Retrieve(key) && !*force) {
    if (*from_stdin) {
      return {errors::Errorf(
          "the secret %s already exist in the keystore use `--force` to replace it\n", key)};
    }
    bool yes = false;
    try {
      yes = util::PromptYesNo(format::Sprintf("Secret %s already exists, Overwrite?", key), false,
                              io.in, io.out);
    } catch (const Panic& p) {
      return {NewError(p.message(), p.cause())};
    }
    if (!yes) return {errors::New("Exiting without modifying keystore.")};
  }

  std::string value;
  if (*from_stdin) {
    value.assign(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
    if (io.in.bad()) return {errors::New("could not read input from stdin: read error")};
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  } else {
    io.out << format::Sprintf("Enter value for %s: ", key) << std::flush;
    Result<std::string> line = ReadHidden(io);
    io.out << "\n";
    if (!line) {
      return {NewError(format::Sprintf("could not read value from the input, error: %s\n",
                                       line.error().Message()),
                       line.error())};
    }
    value = std::move(*line);
  }
  if (Error err = (*writable)->Store(key, value)) return {Failf("add secret error: %v\n", err)};
  if (Error err = (*writable)->Save()) return {Failf("add secret error: %v\n", err)};
  io.out << "success\n";
  return {};
}

Outcome List(const CmdIO& io) {
  Result<std::shared_ptr<Keystore>> ks = GetOrInitKeystore();
  if (!ks) return {Failf("init keystore error: %v\n", ks.error())};
  Result<ListingKeystore*> listing = AsListingKeystore(**ks);
  if (!listing) return {Failf("list secrets error: %v\n", listing.error())};
  Result<std::vector<std::string>> keys = (*listing)->List();
  if (!keys) return {Failf("list secrets error: %v\n", keys.error())};
  for (const std::string& k : *keys) io.out << k << "\n";
  return {};
}

Outcome Remove(std::span<const std::string> args) {
  if (args.empty()) return {errors::New("failed to remove the secret: no key provided")};
  Result<std::shared_ptr<Keystore>> ks = GetOrInitKeystore();
  if (!ks) return {Failf("init keystore error: %v\n", ks.error())};
  Result<WritableKeystore*> writable = AsWritableKeystore(**ks);
  if (!writable) return {Failf("remove secret error: %v\n", writable.error())};
  if (Error err = (*writable)->Delete(args[0])) return {Failf("remove secret error: %v\n", err)};
  if (Error err = (*writable)->Save()) return {Failf("save keystore error: %v\n", err)};
  return {};
}

}  // namespace

int RunCmd(std::span<const std::string> args, const CmdIO& io) {
  flag::FlagSet top("keystore");
  if (Error err = top.Parse(args)) {
    io.err << top.ErrorText(err) << kUsage;
    return flag::ExitStatus(err);
  }
  const std::vector<std::string>& rest = top.Args();
  if (rest.empty()) {
    io.out << kUsage;
    return 1;
  }
  const std::string& word = rest[0];
  std::span<const std::string> sub(rest.data() + 1, rest.size() - 1);
  Outcome outcome;
  if (word == "add") {
    outcome = Add(sub, io);
  } else if (word == "list") {
    outcome = List(io);
  } else if (word == "remove") {
    outcome = Remove(sub);
  } else {
    io.out << format::Sprintf(
        "Unrecognized command %q. Command must be one of: add, list, remove\n", word);
    // A mistyped command is a failure that scripts must see.
    return 2;
  }
  if (outcome.err) {
    io.out << outcome.err.Message() << "\n";
    return 1;
  }
  return outcome.status;
}

}  // namespace qx::keystore
