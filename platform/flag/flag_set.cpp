#include "platform/flag/flag_set.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "platform/base/quote.h"
#include "platform/base/result.h"

namespace qx::flag {

const Error kErrHelp = NewError("help requested");
const Error kErrUnknownOption = NewError("unknown option");
const Error kErrMissingValue = NewError("option needs a value");
const Error kErrBadValue = NewError("invalid option value");
const Error kErrBadSyntax = NewError("bad option syntax");

int ExitStatus(const Error& err) { return err == kErrHelp ? 0 : 2; }

namespace {

// Built-in kinds. Each keeps a pointer to its storage and the default to restore.

class BoolValue final : public Value {
 public:
  BoolValue(bool* p, bool def) : p_(p ? p : &own_), def_(def) { *p_ = def; }
  bool* ptr() { return p_; }
  Error Set(std::string_view text) override {
    Result<bool> v = ParseOptionBool(text);
    if (!v) return v.error();
    *p_ = *v;
    return Error();
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  bool IsBool() const override { return true; }
  void Reset() override { *p_ = def_; }
  std::string_view TypeName() const override { return ""; }

 private:
  bool own_ = false;  // the storage when the caller gives none
  bool* p_;
  bool def_;
};

class IntValue final : public Value {
 public:
  IntValue(int64_t* p, int64_t def) : p_(p ? p : &own_), def_(def) { *p_ = def; }
  int64_t* ptr() { return p_; }
  Error Set(std::string_view text) override {
    Result<int64_t> v = ParseOptionInt(text);
    if (!v) return v.error();
    *p_ = *v;
    return Error();
  }
  std::string String() const override { return std::to_string(*p_); }
  void Reset() override { *p_ = def_; }
  std::string_view TypeName() const override { return "int"; }

 private:
  int64_t own_ = 0;
  int64_t* p_;
  int64_t def_;
};

class FloatValue final : public Value {
 public:
  FloatValue(double* p, double def) : p_(p ? p : &own_), def_(def) { *p_ = def; }
  double* ptr() { return p_; }
  Error Set(std::string_view text) override {
    Result<double> v = ParseOptionFloat(text);
    if (!v) return v.error();
    *p_ = *v;
    return Error();
  }
  std::string String() const override {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), *p_);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
  }
  void Reset() override { *p_ = def_; }
  std::string_view TypeName() const override { return "float"; }

 private:
  double own_ = 0;
  double* p_;
  double def_;
};

class StringValue final : public Value {
 public:
  StringValue(std::string* p, std::string_view def) : p_(p ? p : &own_), def_(def) { *p_ = def_; }
  std::string* ptr() { return p_; }
  Error Set(std::string_view text) override {
    p_->assign(text);
    return Error();
  }
  std::string String() const override { return *p_; }
  void Reset() override { *p_ = def_; }
  std::string_view TypeName() const override { return "string"; }

 private:
  std::string own_;
  std::string* p_;
  std::string def_;
};

class StringsValue final : public Value {
 public:
  Error Set(std::string_view text) override {
    list_.emplace_back(text);
    return Error();
  }
  std::string String() const override {
    std::string out;
    for (const std::string& s : list_) {
      if (!out.empty()) out.push_back(' ');
      out += s;
    }
    return out;
  }
  void Reset() override { list_.clear(); }
  const std::vector<std::string>* list() const { return &list_; }

 private:
  std::vector<std::string> list_;
};

class FuncValue final : public Value {
 public:
  explicit FuncValue(std::function<Error(std::string_view)> fn) : fn_(std::move(fn)) {}
  Error Set(std::string_view text) override { return fn_(text); }
  std::string String() const override { return ""; }

 private:
  std::function<Error(std::string_view)> fn_;
};

bool IsZeroDefault(const Flag& f) {
  std::string_view type = f.value->TypeName();
  if (f.value->IsBool()) return f.default_text == "false";
  if (type == "int" || type == "float") return f.default_text == "0";
  return f.default_text.empty();
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
FlagSet::~FlagSet() = default;

Flag& FlagSet::Declare(std::string_view name, std::string_view usage, Value* value) {
  if (name.empty() || name[0] == '-' || name.find('=') != std::string_view::npos) {
    throw Panic("BUG: malformed option name \"" + std::string(name) + "\"");
  }
  auto [it, inserted] = flags_.try_emplace(std::string(name));
  if (!inserted) throw Panic("BUG: option redefined: -" + std::string(name));
  Flag& f = it->second;
  f.name = name;
  f.usage = usage;
  f.value = value;
  f.default_text = value->String();
  return f;
}

bool* FlagSet::Bool(std::string_view name, bool def, std::string_view usage) {
  return Add(std::make_unique<BoolValue>(nullptr, def), name, usage)->ptr();
}

int64_t* FlagSet::Int(std::string_view name, int64_t def, std::string_view usage) {
  return Add(std::make_unique<IntValue>(nullptr, def), name, usage)->ptr();
}

double* FlagSet::Float(std::string_view name, double def, std::string_view usage) {
  return Add(std::make_unique<FloatValue>(nullptr, def), name, usage)->ptr();
}

std::string* FlagSet::String(std::string_view name, std::string_view def, std::string_view usage) {
  return Add(std::make_unique<StringValue>(nullptr, def), name, usage)->ptr();
}

const std::vector<std::string>* FlagSet::Strings(std::string_view name, std::string_view usage) {
  return Add(std::make_unique<StringsValue>(), name, usage)->list();
}

void FlagSet::Func(std::string_view name, std::string_view usage,
                   std::function<Error(std::string_view)> fn) {
  Add(std::make_unique<FuncValue>(std::move(fn)), name, usage);
}

void FlagSet::BoolVar(bool* p, std::string_view name, bool def, std::string_view usage) {
  Add(std::make_unique<BoolValue>(p, def), name, usage);
}

void FlagSet::IntVar(int64_t* p, std::string_view name, int64_t def, std::string_view usage) {
  Add(std::make_unique<IntValue>(p, def), name, usage);
}

void FlagSet::FloatVar(double* p, std::string_view name, double def, std::string_view usage) {
  Add(std::make_unique<FloatValue>(p, def), name, usage);
}

void FlagSet::StringVar(std::string* p, std::string_view name, std::string_view def,
                        std::string_view usage) {
  Add(std::make_unique<StringValue>(p, def), name, usage);
}

void FlagSet::Var(Value* value, std::string_view name, std::string_view usage) {
  if (value == nullptr) throw Panic("BUG: option -" + std::string(name) + " without a value");
  Declare(name, usage, value);
}

Error FlagSet::SetFlag(Flag& flag, std::string_view text) {
  if (Error err = flag.value->Set(text)) {
    return NewError("invalid value " + Quote(text) + " for option -" + flag.name + ": " +
                        std::string(err.Message()),
                    kErrBadValue);
  }
  flag.set = true;
  return Error();
}

Error FlagSet::Parse(std::span<const std::string> args) {
  parsed_ = true;
  args_.clear();
  for (auto& [name, f] : flags_) {
    f.value->Reset();
    f.set = false;
  }
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view word = args[i];
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "--") {
      ++i;
      break;
    }
    std::string_view body = word.substr(word[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return NewError("bad option syntax: " + std::string(word), kErrBadSyntax);
    }
    std::string_view name = body;
    std::string_view text;
    bool has_text = false;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      text = body.substr(eq + 1);
      has_text = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "h" || name == "help") return kErrHelp;
      return NewError("unknown option: -" + std::string(name), kErrUnknownOption);
    }
    Flag& f = it->second;
    if (f.value->IsBool() && !has_text) {
      text = "true";
    } else if (!has_text) {
      if (i + 1 >= args.size()) {
        return NewError("option needs a value: -" + f.name, kErrMissingValue);
      }
      text = args[++i];
    }
    QX_RETURN_IF_ERROR(SetFlag(f, text));
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Error();
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? nullptr : &it->second;
}

bool FlagSet::IsSet(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->set;
}

Error FlagSet::Set(std::string_view name, std::string_view text) {
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    return NewError("unknown option: -" + std::string(name), kErrUnknownOption);
  }
  return SetFlag(it->second, text);
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, f] : flags_) fn(f);
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, f] : flags_) {
    if (f.set) fn(f);
  }
}

std::string FlagSet::Usage() const {
  return (name_.empty() ? std::string("Usage:\n") : "Usage of " + name_ + ":\n") + Defaults();
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    out += "  -";
    out += f.name;
    std::string_view type = f.value->TypeName();
    if (!type.empty()) {
      out.push_back(' ');
      out += type;
    }
    out += "\n        ";
    out += f.usage;
    if (!IsZeroDefault(f)) {
      out += " (default ";
      out += type == "string" ? Quote(f.default_text) : f.default_text;
      out.push_back(')');
    }
    out.push_back('\n');
  }
  return out;
}

std::string FlagSet::ErrorText(const Error& err) const {
  if (err == kErrHelp) return Usage();
  std::string out(err.Message());
  out.push_back('\n');
  out += Usage();
  return out;
}

}  // namespace qx::flag
