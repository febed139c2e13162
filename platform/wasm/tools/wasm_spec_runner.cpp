// wasm_spec_runner: runs conformance command files (JSON command lists with binary modules)
// against the interpreter.
//
//   wasm_spec_runner FOLDER|FILE.json [-v]
//
// Prints one line per failed command and, last, "wasm-spec: N passed, N failed, N skipped".
// Exits 0 only when nothing failed. Commands are skipped (and counted as such) when they need
// a text-format parser, reference values, or a module that `features.tsv` beside the files
// lists with a feature other than multi-value; commands that refer to a skipped module are
// skipped too. The "spectest" host module the files import from is provided here only.
#include <simdjson.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/wasm/errors.h"
#include "platform/wasm/store.h"
#include "platform/wasm/wasm.h"

namespace fs = std::filesystem;
namespace wd = qx::wasm::detail;
using simdjson::dom::element;

namespace {

struct Counts {
  uint64_t passed = 0;
  uint64_t failed = 0;
  uint64_t skipped = 0;
};

bool g_verbose = false;
// Fuel of every call with -fuel (0: unmetered); the corpus must pass either way.
uint64_t g_fuel = 0;

std::vector<uint8_t> ReadFile(const fs::path& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Modules (by file name) that need a feature beyond the supported set.
std::set<std::string> LoadUnsupported(const fs::path& dir) {
  std::set<std::string> out;
  std::ifstream in(dir / "features.tsv");
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string name = line.substr(0, tab);
    std::string features = line.substr(tab + 1);
    // Multi-value is supported; anything else listed is not.
    std::stringstream ss(features);
    std::string f;
    bool unsupported = false;
    while (std::getline(ss, f, ',')) {
      f.erase(0, f.find_first_not_of(' '));
      if (!f.empty() && f != "multi-value") unsupported = true;
    }
    if (unsupported) out.insert(name);
  }
  return out;
}

qx::Error HostNop(void*, const wd::FuncInst&, uint64_t*) { return qx::Error(); }

// The string member `key` of `obj`, or empty.
std::string_view Str(element obj, const char* key) {
  std::string_view v;
  if (obj[key].get(v) != simdjson::SUCCESS) return {};
  return v;
}

struct Value {
  wd::ValType type = wd::ValType::kI32;
  uint64_t bits = 0;
  enum Nan { kNone, kCanonical, kArithmetic } nan = kNone;
};

const char* TypeName(wd::ValType t) {
  switch (t) {
    case wd::ValType::kI32:
      return "i32";
    case wd::ValType::kI64:
      return "i64";
    case wd::ValType::kF32:
      return "f32";
    case wd::ValType::kF64:
      return "f64";
    default:
      return "?";
  }
}

// Parses a JSON value; false when its type is not carried (reference values).
bool ParseValue(element v, Value* out) {
  std::string_view type, text;
  if (v["type"].get(type) != simdjson::SUCCESS) return false;
  if (type == "i32")
    out->type = wd::ValType::kI32;
  else if (type == "i64")
    out->type = wd::ValType::kI64;
  else if (type == "f32")
    out->type = wd::ValType::kF32;
  else if (type == "f64")
    out->type = wd::ValType::kF64;
  else
    return false;
  if (v["value"].get(text) != simdjson::SUCCESS) return true;  // type only
  if (text == "nan:canonical") {
    out->nan = Value::kCanonical;
  } else if (text == "nan:arithmetic") {
    out->nan = Value::kArithmetic;
  } else {
    out->bits = std::strtoull(std::string(text).c_str(), nullptr, 10);
  }
  return true;
}

bool Matches(const Value& want, uint64_t got) {
  if (want.type == wd::ValType::kF32) {
    uint32_t g = static_cast<uint32_t>(got);
    if (want.nan == Value::kCanonical) return (g & 0x7FFFFFFFu) == 0x7FC00000u;
    if (want.nan == Value::kArithmetic) return (g & 0x7FC00000u) == 0x7FC00000u;
    return g == static_cast<uint32_t>(want.bits);
  }
  if (want.type == wd::ValType::kF64) {
    if (want.nan == Value::kCanonical) return (got & ~(1ull << 63)) == 0x7FF8000000000000ull;
    if (want.nan == Value::kArithmetic) {
      return (got & 0x7FF8000000000000ull) == 0x7FF8000000000000ull;
    }
    return got == want.bits;
  }
  if (want.type == wd::ValType::kI32) return static_cast<uint32_t>(got) == want.bits;
  return got == want.bits;
}

class FileRunner {
 public:
  FileRunner(const fs::path& json, const std::set<std::string>& unsupported, Counts* counts)
      : json_(json),
        unsupported_(unsupported),
        counts_(counts),
        store_(qx::wasm::Limits{.fuel = g_fuel}) {
    MakeSpectest();
  }

  void Run() {
    simdjson::dom::parser parser;
    element doc;
    if (parser.load(json_.string()).get(doc) != simdjson::SUCCESS) {
      Fail(0, "file", "cannot read or parse the command file");
      return;
    }
    simdjson::dom::array commands;
    if (doc["commands"].get(commands) != simdjson::SUCCESS) {
      Fail(0, "file", "no commands");
      return;
    }
    for (element cmd : commands) Command(cmd);
  }

 private:
  void Pass() { ++counts_->passed; }
  void Skip() { ++counts_->skipped; }
  void Fail(int64_t line, std::string_view type, const std::string& why) {
    ++counts_->failed;
    std::printf("%s:%" PRId64 ": %.*s: %s\n", json_.filename().c_str(), line,
                static_cast<int>(type.size()), type.data(), why.c_str());
  }

  void MakeSpectest() {
    auto fn = [&](const char* name, std::vector<wd::ValType> params) {
      wd::FuncType t;
      t.params = std::move(params);
      spectest_[name] = wd::Extern{wd::ExternKind::kFunc, store_.NewHostFunc(t, HostNop, nullptr)};
    };
    using VT = wd::ValType;
    fn("print", {});
    fn("print_i32", {VT::kI32});
    fn("print_i64", {VT::kI64});
    fn("print_f32", {VT::kF32});
    fn("print_f64", {VT::kF64});
    fn("print_i32_f32", {VT::kI32, VT::kF32});
    fn("print_f64_f64", {VT::kF64, VT::kF64});
    spectest_["global_i32"] =
        wd::Extern{wd::ExternKind::kGlobal, store_.NewGlobal(wd::GlobalType{VT::kI32, false}, 666)};
    spectest_["global_i64"] =
        wd::Extern{wd::ExternKind::kGlobal, store_.NewGlobal(wd::GlobalType{VT::kI64, false}, 666)};
    float f = 666.6f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    spectest_["global_f32"] = wd::Extern{wd::ExternKind::kGlobal,
                                         store_.NewGlobal(wd::GlobalType{VT::kF32, false}, fbits)};
    double d = 666.6;
    uint64_t dbits;
    std::memcpy(&dbits, &d, 8);
    spectest_["global_f64"] = wd::Extern{wd::ExternKind::kGlobal,
                                         store_.NewGlobal(wd::GlobalType{VT::kF64, false}, dbits)};
    wd::SizeLimits tl{10, true, 20};
    spectest_["table"] = wd::Extern{wd::ExternKind::kTable, store_.NewTable(tl)};
    wd::SizeLimits ml{1, true, 2};
    auto mem = store_.NewMemory(ml);
    if (mem) spectest_["memory"] = wd::Extern{wd::ExternKind::kMemory, *mem};
  }

  enum class Load { kOk, kDecodeError, kLinkError, kInstantiateError, kSkipped };

  // Decodes and instantiates `file`; `err` gets the failure.
  Load LoadModule(const std::string& file, wd::Instance** out, std::string* err) {
    if (unsupported_.count(file) != 0) return Load::kSkipped;
    bool ok;
    std::vector<uint8_t> bytes = ReadFile(json_.parent_path() / file, &ok);
    if (!ok) {
      *err = "cannot read " + file;
      return Load::kDecodeError;
    }
    auto m = store_.Decode(bytes);
    if (!m) {
      *err = std::string(m.error().Message());
      return Load::kDecodeError;
    }
    std::vector<wd::Extern> imports;
    for (const wd::Import& imp : (*m)->imports) {
      if (skipped_registrations_.count(imp.module) != 0) return Load::kSkipped;
      wd::Extern e;
      if (imp.module == "spectest") {
        auto it = spectest_.find(imp.name);
        if (it != spectest_.end()) e = it->second;
      } else if (auto it = registered_.find(imp.module); it != registered_.end()) {
        e = store_.FindExport(it->second, imp.name);
      }
      if (e.object == nullptr) {
        *err = "unknown import " + imp.module + "." + imp.name;
        return Load::kLinkError;
      }
      imports.push_back(e);
    }
    auto inst = store_.Instantiate(*m, imports);
    if (!inst) {
      *err = std::string(inst.error().Message());
      return qx::Is(inst.error(), qx::wasm::kErrLinkFailed) ? Load::kLinkError
                                                            : Load::kInstantiateError;
    }
    *out = *inst;
    return Load::kOk;
  }

  // The instance an action or register names, or nullptr when it was skipped / is unknown.
  bool Target(element obj, wd::Instance** out, bool* skipped) {
    std::string_view name;
    *skipped = false;
    if (obj["module"].get(name) == simdjson::SUCCESS) {
      std::string n(name);
      if (skipped_names_.count(n) != 0) {
        *skipped = true;
        return false;
      }
      auto it = named_.find(n);
      if (it == named_.end()) return false;
      *out = it->second;
      return true;
    }
    if (current_skipped_) {
      *skipped = true;
      return false;
    }
    *out = current_;
    return current_ != nullptr;
  }

  enum class Act { kOk, kError, kSkipped, kBroken };

  // Runs an action: results in `results`, a trap in `err`.
  Act Action(element action, std::vector<uint64_t>* results, qx::Error* err, std::string* why) {
    wd::Instance* inst = nullptr;
    bool skipped;
    if (!Target(action, &inst, &skipped)) {
      if (skipped) return Act::kSkipped;
      *why = "no such module";
      return Act::kBroken;
    }
    std::string_view type, field;
    type = Str(action, "type");
    field = Str(action, "field");
    wd::Extern e = store_.FindExport(inst, field);
    if (type == "get") {
      if (e.kind != wd::ExternKind::kGlobal || e.object == nullptr) {
        *why = "no such global";
        return Act::kBroken;
      }
      results->assign(1, static_cast<wd::GlobalInst*>(e.object)->value);
      return Act::kOk;
    }
    if (e.kind != wd::ExternKind::kFunc || e.object == nullptr) {
      *why = "no such function " + std::string(field);
      return Act::kBroken;
    }
    auto* f = static_cast<wd::FuncInst*>(e.object);
    std::vector<uint64_t> args;
    simdjson::dom::array arr;
    if (action["args"].get(arr) == simdjson::SUCCESS) {
      for (element a : arr) {
        Value v;
        if (!ParseValue(a, &v)) return Act::kSkipped;
        args.push_back(v.bits);
      }
    }
    results->assign(f->num_results, 0);
    *err = store_.Invoke(f, args, *results);
    return *err ? Act::kError : Act::kOk;
  }

  void Command(element cmd) {
    std::string_view type;
    int64_t line = 0;
    type = Str(cmd, "type");
    if (cmd["line"].get(line) != simdjson::SUCCESS) line = 0;
    std::string_view filename_sv = Str(cmd, "filename"), name_sv, text_sv = Str(cmd, "text");
    std::string_view module_type;
    std::string filename(filename_sv), text(text_sv);
    bool has_name = cmd["name"].get(name_sv) == simdjson::SUCCESS;
    std::string name(name_sv);

    if (type == "module") {
      wd::Instance* inst = nullptr;
      std::string err;
      Load r = LoadModule(filename, &inst, &err);
      current_ = nullptr;
      current_skipped_ = false;
      if (r == Load::kSkipped) {
        current_skipped_ = true;
        if (has_name) skipped_names_.insert(name);
        Skip();
        return;
      }
      if (has_name) skipped_names_.erase(name);
      if (r != Load::kOk) {
        Fail(line, type, filename + ": " + err);
        return;
      }
      current_ = inst;
      if (has_name) named_[name] = inst;
      Pass();
      return;
    }
    if (type == "register") {
      std::string_view as = Str(cmd, "as");
      wd::Instance* inst = nullptr;
      bool skipped;
      if (!Target(cmd, &inst, &skipped)) {
        if (skipped) {
          skipped_registrations_.insert(std::string(as));
          Skip();
        } else {
          Fail(line, type, "no such module");
        }
        return;
      }
      skipped_registrations_.erase(std::string(as));
      registered_[std::string(as)] = inst;
      Pass();
      return;
    }
    if (type == "assert_malformed" || type == "assert_invalid") {
      module_type = Str(cmd, "module_type");
      if (module_type == "text") {
        Skip();
        return;
      }
      bool ok;
      std::vector<uint8_t> bytes = ReadFile(json_.parent_path() / filename, &ok);
      if (!ok) {
        Fail(line, type, "cannot read " + filename);
        return;
      }
      auto m = store_.Decode(bytes);
      if (m) {
        Fail(line, type, filename + ": accepted, want \"" + text + "\"");
        return;
      }
      if (g_verbose) {
        std::printf("%s:%" PRId64 ": %s refused: %.*s (want %s)\n", json_.filename().c_str(), line,
                    filename.c_str(), static_cast<int>(m.error().Message().size()),
                    m.error().Message().data(), text.c_str());
      }
      Pass();
      return;
    }
    if (type == "assert_unlinkable" || type == "assert_uninstantiable") {
      wd::Instance* inst = nullptr;
      std::string err;
      Load r = LoadModule(filename, &inst, &err);
      if (r == Load::kSkipped) {
        Skip();
        return;
      }
      Load want = type == "assert_unlinkable" ? Load::kLinkError : Load::kInstantiateError;
      if (r != want) {
        Fail(line, type,
             filename + ": " + (r == Load::kOk ? "instantiated" : err) + ", want \"" + text + "\"");
        return;
      }
      Pass();
      return;
    }
    if (type == "action" || type == "assert_return" || type == "assert_trap" ||
        type == "assert_exhaustion") {
      element action;
      if (cmd["action"].get(action) != simdjson::SUCCESS) {
        Fail(line, type, "no action");
        return;
      }
      std::vector<uint64_t> results;
      qx::Error err;
      std::string why;
      Act a = Action(action, &results, &err, &why);
      if (a == Act::kSkipped) {
        Skip();
        return;
      }
      if (a == Act::kBroken) {
        Fail(line, type, why);
        return;
      }
      if (type == "action") {
        if (a == Act::kError) {
          Fail(line, type, "trapped: " + std::string(err.Message()));
        } else {
          Pass();
        }
        return;
      }
      if (type == "assert_trap" || type == "assert_exhaustion") {
        if (a != Act::kError) {
          Fail(line, type, "returned, want \"" + text + "\"");
          return;
        }
        std::string_view msg = err.Message();
        if (msg.substr(0, text.size()) != text && text.substr(0, msg.size()) != msg) {
          Fail(line, type, "trapped with \"" + std::string(msg) + "\", want \"" + text + "\"");
          return;
        }
        Pass();
        return;
      }
      // assert_return
      if (a == Act::kError) {
        Fail(line, type, "trapped: " + std::string(err.Message()));
        return;
      }
      simdjson::dom::array expected;
      std::vector<Value> want;
      if (cmd["expected"].get(expected) == simdjson::SUCCESS) {
        for (element e : expected) {
          Value v;
          if (!ParseValue(e, &v)) {
            Skip();
            return;
          }
          want.push_back(v);
        }
      }
      if (want.size() != results.size()) {
        Fail(line, type,
             "got " + std::to_string(results.size()) + " results, want " +
                 std::to_string(want.size()));
        return;
      }
      for (size_t i = 0; i < want.size(); ++i) {
        if (!Matches(want[i], results[i])) {
          char buf[160];
          std::snprintf(buf, sizeof buf, "result %zu: got %s 0x%" PRIx64 ", want 0x%" PRIx64 "%s",
                        i, TypeName(want[i].type), results[i], want[i].bits,
                        want[i].nan == Value::kCanonical    ? " (nan:canonical)"
                        : want[i].nan == Value::kArithmetic ? " (nan:arithmetic)"
                                                            : "");
          Fail(line, type, buf);
          return;
        }
      }
      Pass();
      return;
    }
    Fail(line, type, "unknown command");
  }

  fs::path json_;
  const std::set<std::string>& unsupported_;
  Counts* counts_;
  wd::Store store_;
  std::map<std::string, wd::Extern> spectest_;
  std::map<std::string, wd::Instance*> registered_;
  std::set<std::string> skipped_registrations_;
  std::map<std::string, wd::Instance*> named_;
  std::set<std::string> skipped_names_;
  wd::Instance* current_ = nullptr;
  bool current_skipped_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string target;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0) {
      g_verbose = true;
    } else if (std::strcmp(argv[i], "-fuel") == 0 && i + 1 < argc) {
      g_fuel = std::strtoull(argv[++i], nullptr, 10);
    } else {
      target = argv[i];
    }
  }
  if (target.empty()) {
    std::fprintf(stderr, "usage: wasm_spec_runner FOLDER|FILE.json [-v] [-fuel N]\n");
    return 2;
  }
  std::vector<fs::path> files;
  fs::path dir;
  std::error_code ec;
  if (fs::is_directory(target, ec)) {
    dir = target;
    for (const auto& entry : fs::directory_iterator(target, ec)) {
      if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(target);
    dir = fs::path(target).parent_path();
  }
  if (files.empty()) {
    std::fprintf(stderr, "wasm_spec_runner: no command files in %s\n", target.c_str());
    return 2;
  }
  std::set<std::string> unsupported = LoadUnsupported(dir.empty() ? fs::path(".") : dir);
  Counts counts;
  for (const fs::path& f : files) {
    FileRunner runner(f, unsupported, &counts);
    runner.Run();
  }
  std::printf("wasm-spec: %" PRIu64 " passed, %" PRIu64 " failed, %" PRIu64 " skipped\n",
              counts.passed, counts.failed, counts.skipped);
  return counts.failed == 0 ? 0 : 1;
}
