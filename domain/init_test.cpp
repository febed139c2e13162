#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "domain/config.h"
#include "domain/heap_map.h"
#include "domain/random.h"
#include "domain/tables.h"
#include "domain/unpack_test_support.h"
#include "domain/variables.h"
#include "framework/core/conditions/heap_optional.h"
#include "framework/core/util/atomic_id.h"
#include "framework/lib/conftree/yaml/yaml.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::domain {
namespace {

using ::qx::testing::IsOk;

LoaderConfig Unpacked(std::string_view yaml) {
  Result<conftree::ConfigPtr> tree = conftree::yaml::NewConfig(yaml);
  EXPECT_TRUE(tree.has_value()) << tree.error().Message();
  LoaderConfig set;
  if (tree) {
    Error err = (*tree)->Unpack(&set);
    EXPECT_THAT(err, IsOk()) << err.Message();
  }
  return set;
}

Variable Weighted(std::string type, std::string name) {
  Variable v;
  v.type = std::move(type);
  v.name = std::move(name);
  v.weighted = true;
  return v;
}

// The rarely given parts of a request as the record holds them, and as members held inline.
struct HeldParts {
  HeapMap<TextMap> m;
  conditions::HeapOptional<std::string> s;
  conditions::HeapOptional<BasicAuth> b;
  static const conftree::FieldTable<HeldParts>& ConfigFields() {
    static const conftree::FieldTable<HeldParts> kFields{
        QX_CONF_FIELD(HeldParts, m), QX_CONF_FIELD(HeldParts, s), QX_CONF_FIELD(HeldParts, b)};
    return kFields;
  }
};
struct PlainParts {
  TextMap m;
  std::string s;
  std::optional<BasicAuth> b;
  static const conftree::FieldTable<PlainParts>& ConfigFields() {
    static const conftree::FieldTable<PlainParts> kFields{
        QX_CONF_FIELD(PlainParts, m), QX_CONF_FIELD(PlainParts, s), QX_CONF_FIELD(PlainParts, b)};
    return kFields;
  }
};

TEST(RequestPartsTest, HeldOnTheHeapTheyUnpackAsPlainMembersDo) {
  for (std::string_view yaml :
       {"{}", "{m: {a: x, b: y}, s: text, b: {username: u, password: p}}", "{m: {}, s: ''}",
        "{m: null, s: null, b: null}", "{m: [a]}", "{m: 5}", "{m: {a: {b: c}}}", "{s: {a: 1}}",
        "{s: [1]}", "{b: 5}", "{b: {username: [x]}}"}) {
    HeldParts held;
    PlainParts plain;
    Error held_err = UnpackYAML(yaml, &held);
    Error plain_err = UnpackYAML(yaml, &plain);
    ASSERT_EQ(held_err.Message(), plain_err.Message()) << yaml;
    if (plain_err) continue;
    EXPECT_EQ(held.m, plain.m) << yaml;
    EXPECT_EQ(held.s ? *held.s : std::string(), plain.s) << yaml;
    ASSERT_EQ(held.b.has_value(), plain.b.has_value()) << yaml;
    if (plain.b) {
      EXPECT_EQ(held.b->username, plain.b->username) << yaml;
      EXPECT_EQ(held.b->password.Get(), plain.b->password.Get()) << yaml;
    }
  }
}

TEST(RequestPartsTest, AbsentPartsReadEmptyAndCopiesOwnTheirs) {
  LoaderConfig set = Unpacked(R"(
requests:
  - request: {url: /a}
  - request: {url: /b, runtime_body_line_variables: {}, runtime_variables: {k: v}}
)");
  ASSERT_EQ(set.requests.size(), 2u);
  const Request& bare = *set.requests[0].request;
  EXPECT_FALSE(bare.basic_auth);
  EXPECT_FALSE(bare.runtime_variables);
  EXPECT_TRUE(bare.runtime_variables.empty());
  EXPECT_EQ(bare.runtime_variables.size(), 0u);
  EXPECT_EQ(bare.runtime_variables.begin(), bare.runtime_variables.end());
  EXPECT_FALSE(bare.runtime_variables.contains("k"));
  EXPECT_EQ(bare.runtime_variables, TextMap{});
  EXPECT_FALSE(set.requests[0].assert_dsl);
  const Request& given = *set.requests[1].request;
  EXPECT_TRUE(given.runtime_body_line_variables);
  EXPECT_TRUE(given.runtime_body_line_variables.empty());
  EXPECT_EQ(given.runtime_variables.at("k"), "v");

  Request copy = given;
  (*copy.runtime_variables)["k"] = "changed";
  copy.basic_auth = BasicAuth{.username = "u", .password = {}};
  EXPECT_EQ(given.runtime_variables.at("k"), "v");
  EXPECT_FALSE(given.basic_auth);
  EXPECT_EQ(copy.runtime_variables, (TextMap{{"k", "changed"}}));
}

// Each test starts from empty tables and counters.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoaderConfig reset;
    reset.runner.reset_context = true;
    ASSERT_THAT(reset.Init(), IsOk());
  }
};

TEST_F(InitTest, UnpacksEveryRecordByItsKeys) {
  LoaderConfig set = Unpacked(R"(
variables:
  - {type: sequence, name: id, from: 10, to: 12}
  - {type: list, name: color, data: [red, " blue ", ""], replace: {r: R}}
requests:
  - request:
      method: POST
      url: http://h/$[[id]]
      body: '{"c":"$[[color]]"}'
      body_repeat_times: 2
      headers: [{X-A: "1"}, {X-B: "$[[id]]"}]
      basic_auth: {username: u, password: "shown-->secret"}
      runtime_variables: {a.b: id}
      execute_repeat_times: 3
    assert:
      equals: {_ctx.response.status: 200}
    register: [{token: _ctx.response.body_json.token}]
    sleep: {sleep_in_milli_seconds: 25}
  - sleep: {sleep_in_milli_seconds: 5}
runner:
  total_rounds: 4
  no_warm: true
  valid_status_codes_during_warmup: [404, 500]
  assert_invalid: true
  metric_sample_size: 7
  log_status_codes: [500]
  default_endpoint: https://example.test:8443
  default_basic_auth: {username: d, password: p}
  skip_insecure_verify: true
)");
  ASSERT_EQ(set.variables.size(), 2u);
  EXPECT_EQ(set.variables[0].from, 10u);
  EXPECT_EQ(set.variables[0].to, 12u);
  EXPECT_EQ(set.variables[1].data, (std::vector<std::string>{"red", " blue ", ""}));
  EXPECT_EQ(set.variables[1].replace.at("r"), "R");
  ASSERT_EQ(set.requests.size(), 2u);
  const RequestItem& item = set.requests[0];
  ASSERT_TRUE(item.request);
  EXPECT_EQ(item.request->method, "POST");
  EXPECT_EQ(item.request->body_repeat_times, 2);
  ASSERT_EQ(item.request->headers.size(), 2u);
  EXPECT_EQ(item.request->headers[1].at("X-B"), "$[[id]]");
  ASSERT_TRUE(item.request->basic_auth);
  EXPECT_EQ(item.request->basic_auth->password.Get(), "secret");
  EXPECT_EQ(item.request->runtime_variables.at("a.b"), "id");
  EXPECT_EQ(item.request->execute_repeat_times, 3);
  ASSERT_TRUE(item.assert_);
  ASSERT_EQ(item.register_.size(), 1u);
  EXPECT_EQ(item.register_[0].at("token"), "_ctx.response.body_json.token");
  ASSERT_TRUE(item.sleep);
  EXPECT_EQ(item.sleep->sleep_in_milli_seconds, 25);
  EXPECT_FALSE(set.requests[1].request);
  EXPECT_EQ(set.runner.total_rounds, 4);
  EXPECT_TRUE(set.runner.no_warm);
  EXPECT_EQ(set.runner.valid_status_codes_during_warmup, (std::vector<int64_t>{404, 500}));
  EXPECT_EQ(set.runner.metric_sample_size, 7);
  EXPECT_TRUE(set.runner.skip_insecure_verify);
  EXPECT_FALSE(set.runner.no_stats);

  ASSERT_THAT(set.Init(), IsOk());
  // Prepared: templates, the list without blank data, the assertion built once.
  EXPECT_TRUE(set.requests[0].request->url_has_template);
  EXPECT_TRUE(set.requests[0].request->body_has_template);
  EXPECT_TRUE(set.requests[0].request->headers_have_template);
  EXPECT_TRUE(set.requests[0].request->HasVariable());
  EXPECT_EQ(Tables().lists.at("color"), (std::vector<std::string>{"red", "blue"}));
  EXPECT_TRUE(set.requests[0].assert_condition);
  EXPECT_THAT(set.requests[0].assert_build_error, IsOk());
}

TEST_F(InitTest, FailsWithTheFirstFaultOfTheSet) {
  struct Case {
    std::string yaml;
    std::string error;
  };
  const Case cases[] = {
      {"variables: [{type: list, name: a}, {type: list, name: ' a'}]",
       "variable [a] defined twice"},
      {"requests: [{request: {url: 'http://h/$[[id'}}]",
       R"(Cannot find end tag="]]" in the template="http://h/$[[id" starting from "http://h/$[[id")"},
      {"requests: [{request: {url: /, headers: [{X-A: '$[[v'}]}}]",
       R"(Cannot find end tag="]]" in the template="$[[v" starting from "$[[v")"},
      {"variables: [{type: range, name: r, from: 5, to: 3}]",
       "variable [r]: `to` 3 is below `from` 5"},
      {"variables: [{type: int_array_bitmap, name: b, from: 9, to: 1, size: 2}]",
       "variable [b]: `to` 1 is below `from` 9"},
      {"variables: [{type: file, name: f, path: /nonexistent/qx/values.txt}]",
       "open /nonexistent/qx/values.txt: no such file or directory"},
  };
  for (const Case& c : cases) {
    LoaderConfig set = Unpacked(c.yaml);
    Error err = set.Init();
    ASSERT_TRUE(err) << c.yaml;
    EXPECT_EQ(err.Message(), c.error) << c.yaml;
  }
}

TEST_F(InitTest, WeightedLines) {
  testing::TempDir dir;
  LoaderConfig set;
  Variable v = Weighted("file", "w");
  v.path = dir.Write("values.txt", "x\t3\ny\nz\t\na\tb\t2\n   \nw\tnot-a-number\nv\t0\n");
  set.variables.push_back(v);
  ASSERT_THAT(set.Init(), IsOk());
  const WeightedDict& d = Tables().weighted.at("w");
  EXPECT_EQ(d.values, (std::vector<std::string>{"x", "y", "z", "a\tb", "w", "v"}));
  EXPECT_EQ(d.sums, (std::vector<uint64_t>{3, 4, 5, 7, 8, 9}));
  EXPECT_FALSE(Tables().lists.contains("w"));
  const std::pair<uint64_t, std::string> draws[] = {{0, "x"}, {2, "x"},    {3, "y"},
                                                    {4, "z"}, {6, "a\tb"}, {8, "v"}};
  for (const auto& [r, want] : draws) EXPECT_EQ(d.PickFor(r), want) << r;

  // Draws through the random source: 3 of a total of 9 picks y.
  ScopedRandomSource fixed([] { return uint64_t{3}; });
  EXPECT_EQ(*GetVariable(nullptr, "w"), "y");
}

TEST_F(InitTest, WeightedWithItsOwnSeparatorAndOnlyBlankLines) {
  testing::TempDir dir;
  LoaderConfig set;
  Variable sep = Weighted("list", "s");
  sep.weight_separator = "::";
  sep.data = {"k::4", "m:: 2 "};
  Variable blank = Weighted("file", "b");
  blank.path = dir.Write("blanks.txt", "  \n\t\n");
  set.variables = {sep, blank};
  ASSERT_THAT(set.Init(), IsOk());
  EXPECT_EQ(Tables().weighted.at("s").sums, (std::vector<uint64_t>{4, 6}));
  // No entry survives trimming: a list of the lines as they are, no dictionary.
  EXPECT_FALSE(Tables().weighted.contains("b"));
  EXPECT_EQ(Tables().lists.at("b"), (std::vector<std::string>{"  ", "\t"}));
}

TEST_F(InitTest, TemplatesFollowTheirOwnTests) {
  LoaderConfig set = Unpacked(R"(
requests:
  - request: {url: "http://h/$x", body: "cost: $5", headers: [{X-P: "$"}]}
  - request: {url: "http://h/", body: ""}
  - request: {url: "http://h/", body: "abc", body_repeat_times: -2}
)");
  ASSERT_THAT(set.Init(), IsOk());
  const Request& a = *set.requests[0].request;
  EXPECT_FALSE(a.url_has_template);  // a URL template needs "$[["
  EXPECT_TRUE(a.body_has_template);  // a body or header value only "$"
  EXPECT_EQ(a.Prepared().body.NumTags(), 0u);
  EXPECT_TRUE(a.headers_have_template);
  EXPECT_EQ(a.body_repeat_times, 1);
  const Request& b = *set.requests[1].request;
  EXPECT_FALSE(b.HasVariable());
  EXPECT_EQ(b.body_repeat_times, 0);  // an empty body stays at 0
  EXPECT_EQ(set.requests[2].request->body_repeat_times, 1);
}

TEST_F(InitTest, EarlierSetsStayUnlessResetContext) {
  LoaderConfig first = Unpacked(R"(
variables:
  - {type: list, name: v, data: [weighted], weighted: true}
  - {type: list, name: kept, data: [old]}
  - {type: sequence, name: seq}
)");
  ASSERT_THAT(first.Init(), IsOk());
  EXPECT_EQ(*GetVariable(nullptr, "seq"), "1");

  // The later list "v" does not displace the weighted "v" of the earlier set.
  LoaderConfig second = Unpacked("variables: [{type: list, name: v, data: [plain]}]");
  ASSERT_THAT(second.Init(), IsOk());
  EXPECT_EQ(*GetVariable(nullptr, "v"), "weighted");
  EXPECT_EQ(Tables().lists.at("kept"), (std::vector<std::string>{"old"}));
  EXPECT_EQ(*GetVariable(nullptr, "kept"), "not_found");  // no definition in this set

  LoaderConfig third = Unpacked(R"(
variables: [{type: list, name: v, data: [plain]}, {type: sequence, name: seq}]
runner: {reset_context: true}
)");
  ASSERT_THAT(third.Init(), IsOk());
  EXPECT_EQ(*GetVariable(nullptr, "v"), "plain");
  EXPECT_FALSE(Tables().lists.contains("kept"));
  EXPECT_EQ(*GetVariable(nullptr, "seq"), "1");  // counters forgotten
}

TEST_F(InitTest, AssertionsAreBuiltOnceAndTheirErrorsKept) {
  LoaderConfig set = Unpacked(R"(
requests:
  - {request: {url: /}, assert: {equals: {_ctx.response.status: 200}}}
  - {request: {url: /}, assert: {}}
  - {request: {url: /}}
)");
  ASSERT_THAT(set.Init(), IsOk());
  ASSERT_TRUE(set.requests[0].assert_condition);
  util::MapStr ok{{"_ctx", value::Map{{"response", value::Map{{"status", 200}}}}}};
  EXPECT_TRUE(set.requests[0].assert_condition->Check(ok));
  EXPECT_FALSE(set.requests[1].assert_condition);
  EXPECT_EQ(set.requests[1].assert_build_error.Message(), "missing or invalid condition");
  EXPECT_FALSE(set.requests[2].assert_condition);
  EXPECT_THAT(set.requests[2].assert_build_error, IsOk());
}

TEST_F(InitTest, EqualAssertionsInARowShareOneBuild) {
  LoaderConfig set = Unpacked(R"(
requests:
  - {request: {url: /a}, assert: {equals: {_ctx.response.status: 200}}}
  - {request: {url: /b}, assert: {equals: {_ctx.response.status: 200}}}
  - {request: {url: /c}}
  - {request: {url: /d}, assert: {equals: {_ctx.response.status: 200}}}
  - {request: {url: /e}, assert: {equals: {_ctx.response.status: "200"}}}
  - {request: {url: /f}, assert: {equals: {_ctx.response.status: 1}, exists: [x]}}
  - {request: {url: /g}, assert: {equals: {_ctx.response.status: 1}, exists: [y]}}
  - {request: {url: /h}, assert: {in: {a: [1]}}}
  - {request: {url: /i}, assert: {in: {a: [1]}}}
)");
  ASSERT_THAT(set.Init(), IsOk());
  const std::vector<RequestItem>& r = set.requests;
  for (const RequestItem& item : r) {
    EXPECT_EQ(bool(item.assert_condition), bool(item.assert_)) << item.request->url;
  }
  EXPECT_EQ(r[1].assert_condition, r[0].assert_condition);
  EXPECT_TRUE(r[1].assert_.SharesWith(r[0].assert_));
  EXPECT_FALSE(r[2].assert_condition);
  // An item without an assertion between them does not part equal ones.
  EXPECT_EQ(r[3].assert_condition, r[0].assert_condition);
  // A text is not a number; a second part that differs makes another condition.
  EXPECT_NE(r[4].assert_condition, r[3].assert_condition);
  EXPECT_NE(r[6].assert_condition, r[5].assert_condition);
  EXPECT_EQ(r[8].assert_condition, r[7].assert_condition);
  // The shared build checks as each item's own build did.
  util::MapStr ok{{"_ctx", value::Map{{"response", value::Map{{"status", 200}}}}}};
  EXPECT_TRUE(r[1].assert_condition->Check(ok));
  EXPECT_TRUE(r[3].assert_condition->Check(ok));
  EXPECT_EQ(r[4].assert_->ToJSON(), r[3].assert_->ToJSON());
  EXPECT_FALSE(r[4].assert_.SharesWith(r[3].assert_));

  // A change made through one holder is its own: it takes a copy first.
  RequestItem changed = r[1];
  changed.assert_->Exists = std::vector<std::string>{"x"};
  EXPECT_FALSE(changed.assert_.SharesWith(r[1].assert_));
  EXPECT_FALSE(r[1].assert_->Exists);
  EXPECT_TRUE(r[0].assert_->Equals);
  // Preparing the set again keeps what it shares.
  ASSERT_THAT(set.Init(), IsOk());
  EXPECT_EQ(set.requests[1].assert_condition, set.requests[0].assert_condition);
}

// Read from a file, an item whose assertion equals the one of the item before it holds that
// record already, before Init.
TEST(RequestItemTest, EqualAssertionsInARowShareOneRecordAsTheyAreRead) {
  const LoaderConfig set = Unpacked(R"(
requests:
  - {request: {url: /a}, assert: {equals: {_ctx.response.status: 200}}}
  - {request: {url: /b}, assert: {equals: {_ctx.response.status: 200}}}
  - {request: {url: /c}, assert: {equals: {_ctx.response.status: 200}}}
  - {request: {url: /d}, assert: {equals: {_ctx.response.status: "200"}}}
  - {request: {url: /e}}
  - {request: {url: /f}, assert: {equals: {_ctx.response.status: "200"}}}
  - {request: {url: /g}, assert: {and: [{in: {a: [1]}}], not: {exists: [p]}}}
  - {request: {url: /h}, assert: {and: [{in: {a: [1]}}], not: {exists: [p]}}}
  - {request: {url: /i}, assert: {and: [{in: {a: [1]}}], not: {exists: [q]}}}
)");
  const std::vector<RequestItem>& r = set.requests;
  ASSERT_EQ(r.size(), 9u);
  // Item i shares the record of item i - 1 when `shares[i]`.
  const bool shares[] = {false, true, true, false, false, false, false, true, false};
  for (size_t i = 1; i < r.size(); ++i) {
    EXPECT_EQ(r[i].assert_.SharesWith(r[i - 1].assert_), shares[i]) << r[i].request->url;
  }
  EXPECT_FALSE(r[4].assert_);
  EXPECT_EQ(r[8].assert_->NOT->Exists->front(), "q");
  EXPECT_EQ(r[2].assert_->Equals->fields().size(), 1u);
}

TEST_F(InitTest, EqualFaultyAssertionsInARowKeepTheirError) {
  LoaderConfig set = Unpacked(R"(
requests:
  - {request: {url: /}, assert: {equals: {a: null}}}
  - {request: {url: /}, assert: {equals: {a: null}}}
  - {request: {url: /}, assert: {}}
  - {request: {url: /}, assert: {}}
)");
  ASSERT_THAT(set.Init(), IsOk());
  ASSERT_THAT(set.requests[0].assert_build_error, ::testing::Not(IsOk()));
  for (int i : {0, 1}) {
    EXPECT_FALSE(set.requests[i].assert_condition);
    EXPECT_EQ(set.requests[i].assert_build_error.Message(),
              set.requests[0].assert_build_error.Message());
  }
  for (int i : {2, 3}) {
    EXPECT_FALSE(set.requests[i].assert_condition);
    EXPECT_EQ(set.requests[i].assert_build_error.Message(), "missing or invalid condition");
  }
}

TEST(DefaultEndpointTest, ParsedOnceAndSharedByConcurrentCallers) {
  RunnerConfig none;
  Result<const http::URI*> missing = none.parseDefaultEndpoint();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kErrNoDefaultEndpoint);

  RunnerConfig bad;
  bad.default_endpoint = "http://h/\x01";
  EXPECT_FALSE(bad.parseDefaultEndpoint());
  bad.default_endpoint = "http://fixed";  // a failed parse keeps nothing: the next call tries
  ASSERT_TRUE(bad.parseDefaultEndpoint());
  EXPECT_EQ((*bad.parseDefaultEndpoint())->Host(), "fixed");

  RunnerConfig r;
  r.default_endpoint = "https://h.test:8443/ignored";
  std::vector<const http::URI*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = *r.parseDefaultEndpoint(); });
  }
  for (std::thread& t : threads) t.join();
  for (const http::URI* u : seen) EXPECT_EQ(u, seen[0]);
  EXPECT_EQ(seen[0]->Scheme(), "https");
  EXPECT_EQ(seen[0]->Host(), "h.test:8443");

  // A copy belongs to its own default_endpoint.
  RunnerConfig copy = r;
  copy.default_endpoint = "http://other";
  EXPECT_EQ((*copy.parseDefaultEndpoint())->Host(), "other");
  EXPECT_EQ((*r.parseDefaultEndpoint())->Host(), "h.test:8443");
}

std::string PartsText(const ResponseParts& p) {
  return std::string(p.header ? "header " : "") + (p.body ? "body " : "") +
         (p.body_json ? "body_json " : "") + (p.body_length ? "body_length" : "");
}

TEST_F(InitTest, ResponsePartsOfRegistrationsAndNestedConditions) {
  LoaderConfig set = Unpacked(R"(
requests:
  - request: {url: "http://h/a"}
    assert:
      and:
        - equals: {_ctx.response.status: 200}
        - not: {regexp: {_ctx.response.body_json.name: "^q"}}
        - range: {_ctx.elapsed: {lt: 500}}
  - request: {url: "http://h/b"}
    register: [{token: _ctx.response.header.X-Token}]
    assert: {or: [{exists: [user]}, {prefix: {_ctx.response.body: "ok"}}]}
  - request: {url: "http://h/c"}
    assert: {range: {_ctx.response: {gte: 1}}}
  - request: {url: "http://h/d"}
    assert: {equals: {_ctx.response.status: 200}}
  - sleep: {sleep_in_milli_seconds: 1}
)");
  ASSERT_THAT(set.Init(), IsOk());
  ASSERT_EQ(set.requests.size(), 5u);
  EXPECT_EQ(PartsText(set.requests[0].response_parts), "body_json ");
  EXPECT_EQ(PartsText(set.requests[1].response_parts), "header body ");
  EXPECT_EQ(PartsText(set.requests[2].response_parts), "header body body_json body_length");
  EXPECT_EQ(PartsText(set.requests[3].response_parts), "");
  EXPECT_EQ(PartsText(set.requests[4].response_parts), "");
  // An item that Init has not seen reads everything.
  EXPECT_EQ(PartsText(RequestItem().response_parts), "header body body_json body_length");
}

}  // namespace
}  // namespace qx::domain
