#include "main/dsl_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "compiler/module.h"
#include "compiler/src/fii/descriptor.h"
#include "compiler/src/lib/process.h"
#include "compiler/src/lib/sample_files.h"
#include "domain/config.h"
#include "framework/core/config/config.h"
#include "framework/core/util/mapstr.h"
#include "framework/lib/conftree/yaml/yaml.h"
#include "platform/json/json.h"
#include "tests/testing/matchers.h"

namespace qx::main {
namespace {

using ::qx::testing::IsOk;

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto inst = runtime_.Instantiate(compiler::ModuleBytes());
    ASSERT_THAT(inst, IsOk());
    instance_ = *inst;
  }
  uint64_t Call1(std::string_view name, wasm::Value arg) {
    auto fn = instance_.GetFunction(name);
    EXPECT_TRUE(fn.has_value());
    wasm::Value out;
    const Error err = fn->Call({&arg, 1}, {&out, 1});
    EXPECT_THAT(err, IsOk());
    return out.i64();
  }

  wasm::Runtime runtime_;
  wasm::Instance instance_;
};

TEST_F(ModuleTest, ExportsTheCallingConvention) {
  for (const char* name : {"allocate", "deallocate", "init", "process"}) {
    EXPECT_TRUE(instance_.GetFunction(name).has_value()) << name;
  }
  ASSERT_TRUE(instance_.GetMemory("memory").has_value());
  EXPECT_EQ(instance_.GetFunction("allocate")->param_count(), 1u);
  EXPECT_EQ(instance_.GetFunction("deallocate")->result_count(), 0u);
}

TEST_F(ModuleTest, AllocateGivesZeroFilledBuffersAndOffsetOneForNothing) {
  EXPECT_EQ(Call1("allocate", wasm::Value::I32(0)), compiler::PackDescriptor(1, 0));
  const wasm::Memory memory = *instance_.GetMemory("memory");
  for (uint32_t n : {1u, 100u, 70000u}) {
    const uint64_t d = Call1("allocate", wasm::Value::I32(n));
    EXPECT_FALSE(compiler::DescriptorIsError(d));
    EXPECT_EQ(compiler::DescriptorLength(d), n);
    auto bytes = memory.ReadString(compiler::DescriptorOffset(d), n);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, std::string(n, '\0'));
  }
  // Buffers made after a compilation freed memory (and may reuse it) are zero-filled too.
  ASSERT_THAT(CallPlugin(instance_, "GET /a\n# {a: 'some text', b: [1, 2]}\n\nGET /b\n"), IsOk());
  for (uint32_t n : {1u, 40u, 100u, 3000u}) {
    const uint64_t d = Call1("allocate", wasm::Value::I32(n));
    auto bytes = memory.ReadString(compiler::DescriptorOffset(d), n);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, std::string(n, '\0')) << n;
  }
  // A length outside the descriptor's field traps instead of giving a wrong descriptor.
  wasm::Value out;
  const wasm::Value arg = wasm::Value::I32(0x80000000u);
  EXPECT_FALSE(instance_.GetFunction("allocate")->Call({&arg, 1}, {&out, 1}).ok());
}

TEST_F(ModuleTest, ErrorReportsSetBit63) {
  auto ok = CallPlugin(instance_, "GET /\n# 200\n");
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(*ok, compiler::Process("GET /\n# 200\n").text);

  const std::string bad = "GET /\n# 200 {a:\n";
  const uint64_t in = Call1("allocate", wasm::Value::I32(static_cast<uint32_t>(bad.size())));
  ASSERT_TRUE(instance_.GetMemory("memory")->Write(compiler::DescriptorOffset(in), bad).ok());
  const uint64_t out = Call1("process", wasm::Value::I64(in));
  EXPECT_TRUE(compiler::DescriptorIsError(out));
  auto report = instance_.GetMemory("memory")->ReadString(compiler::DescriptorOffset(out),
                                                          compiler::DescriptorLength(out));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, compiler::Process(bad).text);
  EXPECT_EQ(report->rfind("compile errors\n", 0), 0u);
}

TEST_F(ModuleTest, InitBeforeProcessKeepsTheReport) {
  auto init = instance_.GetFunction("init");
  ASSERT_TRUE(init.has_value());
  ASSERT_TRUE(init->Call({}, {}).ok());
  auto r = CallPlugin(instance_, "GET\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), compiler::Process("GET\n").text);
}

TEST(DslHostTest, ZeroLengthInputStillCompiles) {
  auto r = CompileDSL("");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "requests: []\n");
}

// A file saved with a byte order mark compiles as the same file without one: the mark had
// become part of the first request's method (sent as "\xEF\xBB\xBFGET") or had turned the
// first "#" line into a request.
TEST(DslHostTest, AByteOrderMarkAtTheStartIsPassedOver) {
  for (const std::string file :
       {"GET http://h/a\n", "# runner: {no_warm: true}\nGET http://h/a\n# 200\n"}) {
    Result<std::string> plain = CompileDSL(file);
    ASSERT_THAT(plain, IsOk());
    Result<std::string> marked = CompileDSL("\xEF\xBB\xBF" + file);
    ASSERT_THAT(marked, IsOk()) << file;
    EXPECT_EQ(*marked, *plain);
  }
}

TEST(DslHostTest, CompileErrorIsTheReport) {
  auto r = CompileDSL("GET /\n# assert: 200\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            "compile errors\n"
            "   ╭─ line 1, column 10\n"
            " 1 │  assert: 200\n"
            "   │          ┬──\n"
            "   │          ╰─ only object-expression and tuple-expression are supported as\n"
            "   │             assertion\n");
}

TEST(DslHostTest, LoadPluginsChainsAndReportsBadModules) {
  const std::span<const uint8_t> module = compiler::ModuleBytes();
  // The YAML of the first run is not a request file the second run accepts ("requests:" has
  // no URL), which shows that the second module got the first one's output.
  const std::span<const uint8_t> twice[] = {module, module};
  auto r = LoadPlugins(twice, "GET /\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("missing URL"), std::string::npos) << r.error().Message();

  const uint8_t junk[] = {0, 'a', 's', 'm', 2, 0, 0, 0};
  const std::span<const uint8_t> bad[] = {junk};
  EXPECT_FALSE(LoadPlugins(bad, "GET /\n").has_value());
  EXPECT_EQ(*LoadPlugins({}, "as is"), "as is");
}

// A plugin that never ends stops at the runtime's fuel with an error naming the limit; the
// limit is sized by the input, and the compiler module compiles within it.
TEST(DslHostTest, RunawayPluginStopsAtItsStepLimit) {
  std::ifstream in(QX_SPIN_PLUGIN, std::ios::binary);
  ASSERT_TRUE(in);
  const std::vector<uint8_t> spin((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  const std::span<const uint8_t> modules[] = {spin};
  wasm::Limits limits;
  limits.fuel = 100000;
  auto r = LoadPlugins(modules, "GET /\n", limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), wasm::kErrFuelExhausted));
  EXPECT_EQ(r.error().Message(),
            "plugin stopped at its step limit of 100000 units for an input of 6 bytes: fuel "
            "exhausted");
  EXPECT_GT(PluginLimits(1000).fuel, PluginLimits(10).fuel);

  // A request file of 50 KB compiles within the default limit of its size.
  std::string big;
  while (big.size() < 50000) big += "POST /items\n{\"a\": 1}\n\n# 201 {id: >= 1, name: 'a'}\n\n";
  EXPECT_THAT(CompileDSL(big), IsOk());
}

// The module's memory limit grows with the input: beyond a small fixed part (here the module's
// own data and stack), the part sized by the input holds what the compiler needs for files
// that take the most memory per byte: a body that the YAML must escape byte by byte, and many
// one-line requests. Without the part sized by the input the same files fail, as errors.
TEST(DslHostTest, MemoryLimitGrowsWithTheInput) {
  const std::span<const uint8_t> module = compiler::ModuleBytes();
  std::string requests;
  while (requests.size() < (size_t{1} << 19)) requests += "G /\n\n";
  const std::string files[] = {"POST /b\n" + std::string(size_t{1} << 19, '\x01') + "\n", requests};
  constexpr uint32_t kFixedPages = 64;
  for (const std::string& file : files) {
    SCOPED_TRACE(file.substr(0, 8));
    wasm::Limits limits = PluginLimits(file.size());
    ASSERT_GT(limits.max_memory_pages, kPluginBaseMemoryPages);
    limits.max_memory_pages -= kPluginBaseMemoryPages - kFixedPages;
    EXPECT_THAT(LoadPlugins({&module, 1}, file, limits), IsOk());
    limits.max_memory_pages = kFixedPages;
    Result<std::string> out = LoadPlugins({&module, 1}, file, limits);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(Is(out.error(), wasm::kErrUnreachable));
    EXPECT_EQ(out.error().Message(), "plugin trapped on an input of " +
                                         std::to_string(file.size()) +
                                         " bytes (memory limit 4 MiB): unreachable");
  }
  // Never past what a module can address.
  EXPECT_EQ(PluginLimits(size_t{1} << 31).max_memory_pages, wasm::kMaxDeclarablePages);
}

// Every sample gives the same text, and the same error flag, natively and in the module; so
// does a file of many requests of different sizes, whose blocks the module's allocator frees
// and takes back many times over while the output text grows to hundreds of kilobytes.
TEST(DslHostTest, ModuleMatchesTheNativeBuild) {
  std::vector<std::string> files = compiler::SampleRequestFiles();
  std::string many = "# runner: {no_warm: true}\n";
  for (int i = 0; i < 1500; ++i) {
    const std::string n = std::to_string(i);
    many += "POST /items/" + n + "?q=" + std::string(i % 97, 'q') + "\n{\"n\": " + n + "}\n\n";
    many += i % 2 == 0 ? "# assert: (200, {count: >= " + n + ", name: 'item-" + n + "'}),\n"
                       : "# assert: {_ctx.response.status: 200, x" + n + ": [" + n + "]},\n";
    many += "# request: {headers: [{'X-Item': '" + std::string(i % 31, 'h') + "'}]}\n\n";
  }
  files.push_back(many);
  for (const std::string& file : files) {
    const compiler::ProcessResult native = compiler::Process(file);
    auto through_module = CompileDSL(file);
    const std::string label = file.substr(0, 60);
    if (native.is_error) {
      ASSERT_FALSE(through_module.has_value()) << label;
      EXPECT_EQ(through_module.error().Message(), native.text) << label;
    } else {
      ASSERT_THAT(through_module, IsOk()) << label;
      EXPECT_EQ(*through_module, native.text) << label;
    }
  }
}

// The embedded module through a runtime of its own: interpreted (a Runtime not given the
// compiled form) or compiled.
Result<std::string> ThroughModule(bool compiled, std::string_view input,
                                  const wasm::Limits& limits) {
  const wasm::CompiledModule* const modules[] = {&compiler::Compiled()};
  wasm::Runtime runtime = compiled ? wasm::Runtime(limits, modules) : wasm::Runtime(limits);
  QX_ASSIGN_OR_RETURN(const wasm::Instance instance, runtime.Instantiate(compiler::ModuleBytes()));
  return CallPlugin(instance, input);
}

// The module's code compiled at build time gives what the interpreter gives, byte for byte:
// for the samples, for both forms of request file the benchmark loads, for a file of compile
// errors, and when the run stops at a limit (fuel, memory, call depth) on the way.
TEST(DslHostTest, CompiledModuleMatchesTheInterpreter) {
  std::vector<std::string> files = compiler::SampleRequestFiles();
  std::string paths = "# runner: {no_warm: true}\n\n";
  std::string tuple = paths;
  std::string errors;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    paths += "GET http://127.0.0.1:1/hello?i=" + n +
             "\n# assert: {_ctx.response.status: 200},\n# request: {headers: [{'X-Item': 'item-" +
             n + "'}]}\n\n";
    tuple += "GET http://127.0.0.1:1/json?i=" + n +
             "\n# assert: (200, {count: >= 1}),\n# request: {headers: [{'X-Item': 'item-" + n +
             "'}]}\n\n";
    if (i < 40) errors += "GET /e" + n + "\n# assert: " + n + "\n# request: {nope: [}\n\n";
  }
  files.insert(files.end(), {paths, tuple, errors});
  const wasm::Limits limits = PluginLimits(paths.size());
  for (const std::string& file : files) {
    const std::string label = file.substr(0, 60);
    const Result<std::string> interpreted = ThroughModule(false, file, limits);
    const Result<std::string> compiled = ThroughModule(true, file, limits);
    ASSERT_EQ(compiled.has_value(), interpreted.has_value()) << label;
    if (interpreted) {
      EXPECT_EQ(*compiled, *interpreted) << label;
    } else {
      EXPECT_EQ(compiled.error().Message(), interpreted.error().Message()) << label;
    }
  }
  EXPECT_FALSE(ThroughModule(true, errors, limits).has_value());

  wasm::Limits low_fuel = limits;
  low_fuel.fuel = 2'000'000;
  wasm::Limits low_memory = limits;
  low_memory.max_memory_pages = 20;
  wasm::Limits low_depth = limits;
  low_depth.max_call_depth = 6;
  for (const wasm::Limits& l : {low_fuel, low_memory, low_depth}) {
    const Result<std::string> interpreted = ThroughModule(false, paths, l);
    const Result<std::string> compiled = ThroughModule(true, paths, l);
    ASSERT_FALSE(interpreted.has_value());
    ASSERT_FALSE(compiled.has_value());
    EXPECT_TRUE(compiled.error() == interpreted.error()) << compiled.error().Message();
    EXPECT_TRUE(wasm::IsTrap(compiled.error())) << compiled.error().Message();
  }
}

// What a user gets from body keys the writer must quote: a key holding ": " is one key of
// the response body (its path is split at "." only, as every body path is); a byte that is
// not UTF-8 reaches the tree as the character U+00NN, while the JSON reader turns the same
// byte in a response into U+FFFD, so such a key never matches a body key.
TEST(DslHostTest, QuotedBodyKeysReachTheAssertion) {
  auto assertion = [](std::string_view file) -> conditions::ConditionPtr {
    Result<std::string> yaml = CompileDSL(file);
    EXPECT_THAT(yaml, IsOk());
    if (!yaml) return nullptr;
    Result<conftree::ConfigPtr> tree = conftree::yaml::NewConfig(
        *yaml, {conftree::MetaData("quorlix-dsl"), conftree::PathSep(".")});
    EXPECT_THAT(tree, IsOk());
    if (!tree) return nullptr;
    domain::LoaderConfig set;
    EXPECT_THAT((*tree)->Unpack(&set, {conftree::PathSep(".")}), IsOk());
    EXPECT_THAT(set.Init(), IsOk());
    EXPECT_EQ(set.requests.size(), 1u);
    return set.requests.empty() ? nullptr : set.requests[0].assert_condition;
  };
  auto context = [](std::string_view body) {
    Result<value::Value> json = json::Read(body);
    EXPECT_THAT(json, IsOk()) << body;
    return util::MapStr{
        {"_ctx",
         value::Map{{"response", value::Map{{"body_json", json ? *json : value::Value()}}}}}};
  };

  conditions::ConditionPtr colon = assertion("GET /\n# {'k: v': {'m: n': 1}}\n");
  ASSERT_TRUE(colon);
  EXPECT_TRUE(colon->Check(context(R"({"k: v": {"m: n": 1}})")));
  EXPECT_FALSE(colon->Check(context(R"({"k: v": {"m: n": 2}})")));
  EXPECT_FALSE(colon->Check(context(R"({"k": {"v": {"m": {"n": 1}}}})")));

  conditions::ConditionPtr bad_byte = assertion("GET /\n# {'x\xFFy': 1}\n");
  ASSERT_TRUE(bad_byte);
  EXPECT_TRUE(bad_byte->Check(context("{\"x\xC3\xBFy\": 1}")));  // U+00FF
  EXPECT_FALSE(bad_byte->Check(context("{\"x\xFFy\": 1}")));     // read as U+FFFD
}

// The DSL text of `text` in single quotes.
std::string DSLQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// Keys of plain data reach the request set whole, whatever their shape: header names,
// registered names and runtime-variable paths come out of the host's tree as written in the
// DSL. The tree splits a plain key at every "." (and reads a quoted one whole), so the
// compiler must quote those; the YAML reader's own indicators, blanks and quotes must survive
// too.
TEST(DslHostTest, PlainDataKeysComeBackWhole) {
  const std::string keys[] = {"X.Dot",
                              "u.id",
                              "a.b.c",
                              ".lead",
                              "trail.",
                              "a..b",
                              "1.5",
                              "v1.2.3",
                              "k: v",
                              "x #y",
                              "sp ace",
                              "-dash",
                              "?q",
                              "@at",
                              "$x",
                              "a[0]",
                              "\xC3\xBC.\xC3\xB6",
                              "true",
                              "null",
                              "~",
                              "<<",
                              "\"dq\"",
                              "'sq'",
                              "a'b.c",
                              "tab\tkey",
                              "plain"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const std::string k = DSLQuoted(key);
    const std::string file = "GET http://h/\n# request: {headers: [{" + k +
                             ": 'v'}], runtime_variables: {" + k + ": 'seq'}},\n# register: [{" +
                             k + ": '_ctx.response.body_json.id'}]\n";
    Result<std::string> yaml = CompileDSL(file);
    ASSERT_THAT(yaml, IsOk());
    Result<config::Config> tree = config::NewConfigWithYAML(*yaml, "quorlix-dsl");
    ASSERT_THAT(tree, IsOk()) << *yaml;
    domain::LoaderConfig set;
    ASSERT_THAT(tree->Unpack(&set), IsOk()) << *yaml;
    ASSERT_EQ(set.requests.size(), 1u);
    const domain::RequestItem& item = set.requests[0];
    ASSERT_TRUE(item.request.has_value());
    EXPECT_EQ(item.request->headers, (std::vector<domain::HeaderMap>{{{key, "v"}}})) << *yaml;
    EXPECT_EQ(item.request->runtime_variables, (domain::TextMap{{key, "seq"}})) << *yaml;
    EXPECT_EQ(item.register_, (std::vector<domain::TextMap>{{{key, "_ctx.response.body_json.id"}}}))
        << *yaml;
  }
}

}  // namespace
}  // namespace qx::main
