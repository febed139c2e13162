// A set of command-line options and its parser.
//
//   FlagSet flags("quorlix");
//   int64_t* workers = flags.Int("c", 1, "Number of concurrent threads to use");
//   bool* mixed = flags.Bool("mixed", false, "Enable mixed requests from YAML/DSL");
//   if (Error err = flags.Parse(args)) { write flags.ErrorText(err) to stderr;
//                                        exit with ExitStatus(err); }
//
// Syntax. An option is a word that begins with one or two dashes ("-c", "--c"); its value
// follows after "=" in the same word ("-c=8") or, for all kinds but switches, as the next word
// ("-c 8", which takes the next word whatever it looks like, so "-r -1" works). A switch given
// alone is true and never takes the next word ("-mixed run.dsl" leaves "run.dsl" as an
// argument); "-mixed=false" sets it false. Parsing stops at the first word that is not an
// option (a word not beginning with "-", or "-" alone) and after "--", which is dropped; the
// words left over are `Args()`. "-h" and "-help" ask for the usage listing (kErrHelp) unless
// such options are declared.
//
// Re-parsing. Each `Parse` first restores every option to its declared default and then
// applies the command line, so parsing the same words again gives the same values, whatever
// was set in between. Repeatable options (`Strings`, `Func`) see every occurrence again.
//
// Errors are values; nothing here prints or ends the process. `ErrorText` gives what a user
// of such a parser expects to read on stderr (the error, then the usage listing), and
// `ExitStatus` the usual status (2 for a bad command line, 0 for a help request).
//
// Declaring an option twice, or with a malformed name, is a broken invariant (qx::Panic).
// A FlagSet is not synchronised: declare and parse while nothing reads the values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/flag/value.h"

namespace qx::flag {

// "-h" or "-help" was given and no such option is declared. Parse returns this very value.
extern const Error kErrHelp;
// Causes of the errors Parse returns (test with qx::Is): the error's own text names the option.
extern const Error kErrUnknownOption;  // "unknown option: -x"
extern const Error kErrMissingValue;   // "option needs a value: -x"
extern const Error kErrBadValue;       // "invalid value \"abc\" for option -x: invalid syntax"
extern const Error kErrBadSyntax;      // "bad option syntax: ---x"

// The status a program ends with after a failed parse: 0 for kErrHelp, 2 otherwise.
int ExitStatus(const Error& err);

// One declared option.
struct Flag {
  std::string name;
  std::string usage;
  std::string default_text;  // String() of the value when declared
  Value* value = nullptr;
  bool set = false;  // given on the command line of the last Parse (or through FlagSet::Set)
};

class FlagSet {
 public:
  // `name` (the program's name) heads the usage listing ("Usage of NAME:").
  explicit FlagSet(std::string name);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  // Built-in kinds. The returned pointer stays valid for the life of the set.
  bool* Bool(std::string_view name, bool def, std::string_view usage);
  int64_t* Int(std::string_view name, int64_t def, std::string_view usage);
  double* Float(std::string_view name, double def, std::string_view usage);
  std::string* String(std::string_view name, std::string_view def, std::string_view usage);
  // A repeatable text option: every occurrence is appended, in command-line order.
  const std::vector<std::string>* Strings(std::string_view name, std::string_view usage);
  // A repeatable option whose every occurrence calls `fn` with its text at that moment of the
  // parse; an error from `fn` fails the parse as a bad value.
  void Func(std::string_view name, std::string_view usage,
            std::function<Error(std::string_view)> fn);

  // The same kinds over the caller's storage, which must outlive the set; `*p` is set to `def`.
  void BoolVar(bool* p, std::string_view name, bool def, std::string_view usage);
  void IntVar(int64_t* p, std::string_view name, int64_t def, std::string_view usage);
  void FloatVar(double* p, std::string_view name, double def, std::string_view usage);
  void StringVar(std::string* p, std::string_view name, std::string_view def,
                 std::string_view usage);

  // Any other kind; `value` is not owned and must outlive the set.
  void Var(Value* value, std::string_view name, std::string_view usage);

  // Parses `args` (the command line without the program name). See the header comment.
  Error Parse(std::span<const std::string> args);
  // True once Parse has been called.
  bool Parsed() const { return parsed_; }
  // The words after the options of the last Parse.
  const std::vector<std::string>& Args() const { return args_; }

  // The option named `name` (without dashes), or nullptr.
  const Flag* Lookup(std::string_view name) const;
  // True when the last command line (or Set) gave the option.
  bool IsSet(std::string_view name) const;
  // Sets an option as if it had been given with `text`.
  Error Set(std::string_view name, std::string_view text);

  // Calls `fn` for every option in name order.
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  // Calls `fn` for every option the last command line gave, in name order.
  void Visit(const std::function<void(const Flag&)>& fn) const;

  // "Usage of NAME:\n" ("Usage:\n" for an unnamed set) followed by `Defaults()`.
  std::string Usage() const;
  // One entry per option in name order: "  -name kind\n", then the usage text on the next
  // line indented by 8 blanks, followed by " (default X)" when the default is not the kind's
  // zero value (texts quoted), and a line end.
  std::string Defaults() const;
  // What to write on stderr after Parse returned `err`: the usage listing for kErrHelp,
  // otherwise the error's text, a line end and the usage listing.
  std::string ErrorText(const Error& err) const;

 private:
  Flag& Declare(std::string_view name, std::string_view usage, Value* value);
  // Declares an owned value and returns it.
  template <class V>
  V* Add(std::unique_ptr<V> value, std::string_view name, std::string_view usage) {
    V* v = value.get();
    Declare(name, usage, v);
    owned_.push_back(std::move(value));
    return v;
  }
  Error SetFlag(Flag& flag, std::string_view text);

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::unique_ptr<Value>> owned_;
  std::vector<std::string> args_;
  bool parsed_ = false;
};

}  // namespace qx::flag
