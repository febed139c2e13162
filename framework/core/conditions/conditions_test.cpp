#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <variant>

#include "framework/core/conditions/build.h"
#include "framework/core/util/mapstr.h"
#include "framework/lib/conftree/unpack.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"

namespace qx::conditions {
namespace {

using ::qx::testing::IsOk;

using util::MapStr;
using value::Value;

Config ParseConfig(std::string_view json) {
  Result<Value> v = json::Read(json, {.exact_integers = true});
  EXPECT_TRUE(v.has_value()) << json;
  Result<Config> c = Config::FromValue(v.has_value() ? *v : Value());
  EXPECT_THAT(c, IsOk()) << json;
  return c.has_value() ? *c : Config();
}

MapStr ParseDoc(std::string_view json) {
  Result<MapStr> m = MapStr::FromJSON(json);
  EXPECT_TRUE(m.has_value()) << json;
  return m.has_value() ? *m : MapStr();
}

Result<ConditionPtr> Build(std::string_view json) {
  Config c = ParseConfig(json);
  return NewCondition(&c);
}

struct Case {
  const char* config;
  const char* doc;
  // A build error text, or the check result.
  std::variant<const char*, bool> want;
};

TEST(Conditions, Table) {
  const Case kCases[] = {
      // The first kind set wins; the other keys are ignored.
      {R"({"equals":{"a":1},"contains":{"b":"x"}})", R"({"a":1,"b":"y"})", true},
      {R"({"or":[],"and":[{"exists":["a"]}]})", R"({"a":1})", true},
      {R"({"or":[],"and":[{"exists":["a"]}]})", R"({})", false},
      {R"({"network":{},"and":[{"exists":["a"]}]})", R"({"a":1})", true},
      {R"({"or":[]})", "{}", "missing or invalid condition"},
      {R"({})", "{}", "missing or invalid condition"},
      {R"({"not":{}})", "{}", "missing or invalid condition"},
      {R"({"and":[{"exists":["a"]},{"in":{}}]})", "{}", "invalid in parameters"},
      // equals: integer, float, text and boolean comparers.
      {R"({"equals":{"_ctx.response.status":200}})", R"({"_ctx":{"response":{"status":200}}})",
       true},
      {R"({"equals":{"_ctx.response.status":200}})", R"({"_ctx":{"response":{"status":200.0}}})",
       true},
      {R"({"equals":{"_ctx.response.status":200}})", R"({"_ctx":{"response":{"status":"200"}}})",
       false},
      {R"({"equals":{"s":200}})", R"({"s":200.5})", false},
      {R"({"equals":{"code":"200"}})", R"({"code":200})", true},
      {R"({"equals":{"code":"200"}})", R"({"code":200.0})", true},
      {R"({"equals":{"code":"200"}})", R"({"code":"200.0"})", true},
      {R"({"equals":{"code":"200"}})", R"({"code":"abc"})", false},
      {R"({"equals":{"name":"ok"}})", R"({"name":5})", false},
      {R"({"equals":{"name":"ok"}})", R"({"name":"ok"})", true},
      {R"({"equals":{"a":{"b":true}}})", R"({"a":{"b":true}})", true},
      {R"({"equals":{"a":{"b":true}}})", R"({"a":{"b":"true"}})", false},
      {R"({"equals":{"tags":["x",null,"y"]}})", R"({"tags":["x","z","y"]})", true},
      {R"({"equals":{"tags":["x",null,"y"]}})", R"({"tags":["x","y"]})", false},
      {R"({"equals":{"a.b":1}})", R"({"a.b":1,"a":{"b":2}})", true},
      {R"({"equals":{"a":1,"b":2}})", R"({"a":1})", false},
      {R"({"equals":{"a":null}})", "{}",
       "condition attempted to set 'a' -> '<nil>' and encountered unexpected type '<nil>', only "
       "strings, ints, and booleans are allowed"},
      {R"({"equals":{}})", "{}", true},
      // An unsigned value above the int64 range is the number it is, not a wrapped one.
      {R"({"equals":{"n":18446744073709551615}})", R"({"n":-1})", false},
      {R"({"equals":{"n":10000000000000000000}})", R"({"n":1e19})", true},
      // length: 0 holds for an empty list or text; values without a length fail.
      {R"({"length":{"items":0}})", R"({"items":[]})", true},
      {R"({"length":{"items":0}})", R"({"items":""})", true},
      {R"({"length":{"items":0}})", R"({"items":{}})", true},
      {R"({"length":{"items":0}})", R"({"items":[1]})", false},
      {R"({"length":{"items":0}})", R"({"items":0})", false},
      {R"({"length":{"items":0}})", R"({})", false},
      {R"({"length":{"items":2}})", R"({"items":[1,2]})", true},
      {R"({"length":{"items":2}})", R"({"items":"ab"})", true},
      {R"({"length":{"items":2}})", R"({"items":5})", false},
      {R"({"length":{"items":"x"}})", "{}",
       "condition attempted to set 'items' -> 'x' and encountered unexpected type 'string', only "
       "ints are allowed"},
      // in: numbers by integer value.
      {R"({"in":{"status":[200,201]}})", R"({"status":201})", true},
      {R"({"in":{"status":[200,201]}})", R"({"status":201.7})", true},
      {R"({"in":{"status":[200,201]}})", R"({"status":-201.7})", false},
      {R"({"in":{"status":[200,201]}})", R"({"status":"201"})", false},
      {R"({"in":{"status":[200,201]}})", R"({"status":1e300})", false},
      {R"({"in":{"status":[200,201]}})", R"({"status":null})", false},
      {R"({"in":{"n":[18446744073709551615]}})", R"({"n":-1})", false},
      {R"({"in":{"n":[18446744073709551615]}})", R"({"n":18446744073709551615})", true},
      {R"({"in":{"s":["a","b"]}})", R"({"s":"b"})", true},
      {R"({"in":{"ok":[true]}})", R"({"ok":true})", true},
      {R"({"in":{"ok":[true]}})", R"({"ok":false})", false},
      {R"({"in":{"status":200}})", "{}", "invalid in parameters"},
      {R"({"in":{}})", "{}", "invalid in parameters"},
      // contains and regexp.
      {R"({"contains":{"body":""}})", R"({"body":""})", true},
      {R"({"contains":{"body":""}})", R"({"body":"x"})", false},
      {R"({"contains":{"tags":"x"}})", R"({"tags":["a","bxc"]})", true},
      {R"({"contains":{"tags":"x"}})", R"({"tags":[1,"a"]})", false},
      {R"({"contains":{"tags":"x"}})", R"({"tags":5})", false},
      {R"({"contains":{"body":5}})", "{}", "unexpected type int64 of 5"},
      {R"({"contains":{}})", "{}", true},
      {R"({"regexp":{"body":"^ok$"}})", R"({"body":"ok"})", true},
      {R"({"regexp":{"body":"^ok$"}})", R"({"body":"ok!"})", false},
      {R"({"regexp":{"body":"^2\\d\\d$"}})", R"({"body":"204"})", true},
      {R"({"regexp":{"body":"a(b"}})", "{}", "missing ): a(b"},
      // prefix and suffix.
      {R"({"prefix":{"a":"x","b":"y"}})", "{}", "invalid in parameters"},
      {R"({"prefix":{"a":5}})", "{}", "invalid in parameters"},
      {R"({"prefix":{"a":"he"}})", R"({"a":"hello"})", true},
      {R"({"prefix":{"a":"he"}})", R"({"a":"oh"})", false},
      {R"({"prefix":{"a":"he"}})", R"({"a":7})", false},
      {R"({"prefix":{"a":{"b":"x"}}})", R"({"a":{"b":"xy"}})", true},
      {R"({"suffix":{"a":"lo"}})", R"({"a":"hello"})", true},
      {R"({"suffix":{"a":"lo"}})", R"({"a":"low"})", false},
      // range.
      {R"({"range":{"elapsed":{"gte":10,"lt":20}}})", R"({"elapsed":10})", true},
      {R"({"range":{"elapsed":{"gte":10,"lt":20}}})", R"({"elapsed":19.9})", true},
      {R"({"range":{"elapsed":{"gte":10,"lt":20}}})", R"({"elapsed":20})", false},
      {R"({"range":{"elapsed":{"gte":10,"lt":20}}})", R"({"elapsed":9})", false},
      {R"({"range":{"elapsed":{"gte":10,"lt":20}}})", R"({"elapsed":"15"})", false},
      {R"({"range":{"e":{"gt":1,"lte":2}}})", R"({"e":1})", false},
      {R"({"range":{"e":{"gt":1,"lte":2}}})", R"({"e":2})", true},
      {R"({"range":{"a":{"gt":"5"}}})", R"({"a":6})", true},
      {R"({"range":{"elapsed.gtx":1}})", "{}", "unexpected range operator gtx"},
      {R"({"range":{"a.lt":"abc"}})", "{}", "parsing \"abc\": invalid syntax"},
      {R"({"range":{"a.lt":true}})", "{}", "unknown type bool passed to ExtractFloat"},
      // exists.
      {R"({"exists":["a"]})", R"({"a":null})", false},
      {R"({"exists":["a"]})", R"({"a":""})", false},
      {R"({"exists":["a"]})", R"({"a":0})", true},
      {R"({"exists":["a"]})", R"({"a":false})", true},
      {R"({"exists":["a"]})", R"({"a":[]})", true},
      {R"({"exists":["a"]})", R"({})", false},
      {R"({"exists":[]})", R"({})", true},
      // network.
      {R"({"network":{"ip":"private"}})", R"({"ip":"192.168.1.1"})", true},
      {R"({"network":{"ip":"private"}})", R"({"ip":"::ffff:10.0.0.1"})", true},
      {R"({"network":{"ip":"private"}})", R"({"ip":"8.8.8.8"})", false},
      {R"({"network":{"ip":"private"}})", R"({"ip":"nope"})", false},
      {R"({"network":{"ip":"private"}})", R"({"ip":5})", false},
      {R"({"network":{"ip":"private"}})", R"({})", false},
      {R"({"network":{"ip":["loopback","10.0.0.0/8"]}})", R"({"ip":"127.0.0.1"})", true},
      {R"({"network":{"ip":["loopback","10.0.0.0/8"]}})", R"({"ip":"10.1.2.3"})", true},
      {R"({"network":{"ip":["loopback","10.0.0.0/8"]}})", R"({"ip":"::1"})", true},
      {R"({"network":{"ip":["loopback","10.0.0.0/8"]}})", R"({"ip":"11.0.0.1"})", false},
      {R"({"network":{"ip":"10.0.0.0/8"}})", R"({"ip":"::ffff:10.9.9.9"})", true},
      {R"({"network":{"ip":"public"}})", R"({"ip":"8.8.8.8"})", true},
      {R"({"network":{"ip":"public"}})", R"({"ip":"239.1.1.1"})", true},
      {R"({"network":{"ip":"public"}})", R"({"ip":"10.0.0.1"})", false},
      {R"({"network":{"a":"private","b":"loopback"}})", R"({"a":"10.0.0.1","b":"127.0.0.2"})",
       true},
      {R"({"network":{"a":"private","b":"loopback"}})", R"({"a":"10.0.0.1","b":"8.8.8.8"})", false},
      {R"({"network":{"ip":"nope"}})", "{}",
       "failed to parse CIDR, values must be an IP address and prefix length, like "
       "'192.0.2.0/24' or '2001:db8::/32', as defined in RFC 4632 and RFC 4291.: invalid CIDR "
       "address: nope"},
      {R"({"network":{"ip":"10.0.0.0/33"}})", "{}",
       "failed to parse CIDR, values must be an IP address and prefix length, like "
       "'192.0.2.0/24' or '2001:db8::/32', as defined in RFC 4632 and RFC 4291.: invalid CIDR "
       "address: 10.0.0.0/33"},
      {R"({"network":{"ip":5}})", "{}",
       "network condition attempted to set 'ip' -> '5' and encountered unexpected type 'int64', "
       "only strings or []strings are allowed"},
      {R"({"network":{"ip":["private",true]}})", "{}",
       "network condition attempted to set 'ip' -> 'true' and encountered unexpected type "
       "'bool', only strings or []strings are allowed"},
      // not, and the kinds that ask services no backend serves here.
      {R"({"not":{"prefix":{"a":"x"}}})", R"({"a":"y"})", true},
      {R"({"not":{"prefix":{"a":"x"}}})", R"({"a":"xy"})", false},
      {R"({"not":{"in":{"a":1}}})", "{}", "invalid in parameters"},
      {R"({"queue_has_lag":["q1","q2>5"]})", "{}", false},
      {R"({"consumer_has_lag":{"queue":"q1"}})", "{}", false},
      {R"({"consumer_has_lag":{}})", "{}", false},
      {R"({"cluster_available":["c1"]})", "{}", false},
      {R"({"cluster_available":[""]})", "{}", false},
      {R"({"cluster_available":[]})", "{}", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.config) + " on " + c.doc);
    Result<ConditionPtr> cond = Build(c.config);
    if (const char* const* err = std::get_if<const char*>(&c.want)) {
      ASSERT_FALSE(cond.has_value());
      EXPECT_EQ(cond.error().Message(), *err);
      continue;
    }
    ASSERT_THAT(cond, IsOk());
    EXPECT_EQ((*cond)->Check(ParseDoc(c.doc)), std::get<bool>(c.want));
  }
  EXPECT_EQ(NewCondition(nullptr).error().Message(), "missing condition config");
  EXPECT_EQ(NewNotCondition(nullptr).error().Message(), "empty not conditions are not allowed");
}

TEST(Conditions, ConfigShapeErrors) {
  for (const auto& [json, err] : std::vector<std::pair<const char*, const char*>>{
           {R"({"equals":5})", "equals: wrong type, expect map"},
           {R"({"prefix":[1]})", "prefix: wrong type, expect map"},
           {R"({"exists":"a"})", "exists: wrong type, expect list of texts"},
           {R"({"and":[{"equals":[1]}]})", "and.0: equals: wrong type, expect map"},
           {R"({"not":{"range":3}})", "not: range: wrong type, expect map"},
       }) {
    Result<Config> c = Config::FromValue(*json::Read(json));
    ASSERT_FALSE(c.has_value()) << json;
    EXPECT_EQ(c.error().Message(), err);
  }
  Fields f;
  EXPECT_EQ(f.Unpack(Value(5)).Message(), "wrong type, expect map");
}

// Counts its checks and answers a fixed result.
class Probe final : public Condition {
 public:
  explicit Probe(bool answer) : answer_(answer) {}
  bool Check(const ValuesMap&) const override {
    ++calls;
    return answer_;
  }
  std::string String() const override { return answer_ ? "yes" : "no"; }
  mutable std::atomic<int> calls{0};

 private:
  bool answer_;
};

TEST(Conditions, AndOrShortCircuit) {
  auto yes = std::make_shared<Probe>(true);
  auto no = std::make_shared<Probe>(false);
  auto later = std::make_shared<Probe>(true);
  MapStr doc;
  EXPECT_FALSE(NewAndCondition({no, later})->Check(doc));
  EXPECT_TRUE(NewOrCondition({yes, later})->Check(doc));
  EXPECT_EQ(later->calls.load(), 0);
  EXPECT_TRUE(NewOrCondition({no, later})->Check(doc));
  EXPECT_EQ(later->calls.load(), 1);
  EXPECT_TRUE(NewAndCondition({})->Check(doc));
  EXPECT_FALSE(NewOrCondition({})->Check(doc));
  EXPECT_EQ(NewAndCondition({yes, no})->String(), "yes and no");
  EXPECT_EQ(NewOrCondition({yes, no})->String(), "yes or no");
}

TEST(Conditions, TextForms) {
  auto text = [](const char* json) {
    Result<ConditionPtr> c = Build(json);
    EXPECT_TRUE(c.has_value()) << json;
    return c.has_value() ? (*c)->String() : std::string();
  };
  EXPECT_EQ(text(R"({"not":{"prefix":{"a":"x"}}})"), "!field: a prefix: x");
  EXPECT_EQ(text(R"({"suffix":{"a":"x"}})"), "field: a suffix: x");
  EXPECT_EQ(text(R"({"contains":{"body":"x"}})"), "contains: map[body:x]");
  EXPECT_EQ(text(R"({"regexp":{"b":"^a","c":"x+"}})"), "regexp: map[b:^a c:x+]");
  EXPECT_EQ(text(R"({"in":{"status":[200,201]}})"), "in: status [200 201]");
  EXPECT_EQ(text(R"({"exists":["a","b"]})"), "exists: [a b]");
  EXPECT_EQ(text(R"({"network":{"ip":["loopback","10.0.0.0/8"],"a":"private"}})"),
            "network:(a:private AND ip:loopback OR 10.0.0.0/8)");
  EXPECT_EQ(text(R"({"queue_has_lag":["q1","q2>5"]})"), "queue_has_lag: [q1 q2>5]");
  EXPECT_EQ(text(R"({"consumer_has_lag":{"queue":"q","group":"g","name":"c"}})"), "[g][c] on [q]");
  EXPECT_EQ(text(R"({"consumer_has_lag":{"queue":"q","group":"g"}})"), "[][] on [q]");
  EXPECT_EQ(text(R"({"cluster_available":["c1"]})"), "cluster_available: [c1]");
  EXPECT_EQ(text(R"({"and":[{"exists":["a"]},{"or":[{"exists":["b"]},{"exists":["c"]}]}]})"),
            "exists: [a] and exists: [b] or exists: [c]");
  // Expected values are not shown: the comparers and bounds print as references.
  std::string eq = text(R"({"equals":{"a":1,"b":"x"}})");
  EXPECT_TRUE(RE2::FullMatch(eq, R"(equals: map\[a:0x[0-9a-f]+ b:0x[0-9a-f]+\])")) << eq;
  std::string len = text(R"({"length":{"a":1}})");
  EXPECT_TRUE(RE2::FullMatch(len, R"(LengthEquals: map\[a:0x[0-9a-f]+\])")) << len;
  std::string rng = text(R"({"range":{"e":{"gte":1,"lt":2}}})");
  EXPECT_TRUE(RE2::FullMatch(rng, R"(range: map\[e:\{0x[0-9a-f]+ <nil> <nil> 0x[0-9a-f]+\}\])"))
      << rng;
}

TEST(Conditions, ConfigJSON) {
  Config c = ParseConfig(
      R"({"equals":{"a":1},"prefix":{"p":"<x>"},"exists":["e"],"or":[{"exists":["f"]}],)"
      R"("not":{"length":{"l":0}}})");
  const std::string kNulls =
      R"("Equals":null,"Contains":null,"Prefix":null,"Suffix":null,"Regexp":null,"Range":null,)"
      R"("QueueHasLag":null,"ConsumerHasLag":null,"ClusterAvailable":null,"Exists":null,)"
      R"("Network":null,"OR":null,"AND":null,"NOT":null,"IN":null,"LengthEquals":null)";
  std::string inner_or = "{" + kNulls + "}";
  inner_or.replace(inner_or.find(R"("Exists":null)"), 13, R"("Exists":["f"])");
  std::string inner_not = "{" + kNulls + "}";
  inner_not.replace(inner_not.find(R"("LengthEquals":null)"), 19, R"("LengthEquals":{})");
  EXPECT_EQ(c.ToJSON(),
            R"({"Equals":{},"Contains":null,"Prefix":{"p":"\u003cx\u003e"},"Suffix":null,)"
            R"("Regexp":null,"Range":null,"QueueHasLag":null,"ConsumerHasLag":null,)"
            R"("ClusterAvailable":null,"Exists":["e"],"Network":null,"OR":[)" +
                inner_or + R"(],"AND":null,"NOT":)" + inner_not +
                R"(,"IN":null,"LengthEquals":null})");
}

// A Config's fields are owned by each copy: a copy outlives its source and reads the
// same, and assigning over a copy leaves the source as it was.
TEST(Conditions, ConfigCopiesOwnTheirParts) {
  auto source = std::make_unique<Config>(ParseConfig(
      R"({"prefix":{"p":"x"},"exists":["e"],"and":[{"in":{"a":[1]}},{"not":{"exists":["n"]}}]})"));
  const std::string json = source->ToJSON();
  Config copy = *source;
  Config assigned;
  assigned = copy;
  source.reset();
  EXPECT_EQ(copy.ToJSON(), json);
  assigned.Exists = std::vector<std::string>{"other"};
  (*assigned.AND)[0].IN.reset();
  EXPECT_EQ(copy.ToJSON(), json);
  EXPECT_NE(assigned.ToJSON(), json);
}

// Equal Configs set the same parts to deeply equal values; every part takes part.
TEST(Conditions, ConfigEquality) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  for (const Case& c : std::vector<Case>{
           {R"({})", R"({})", true},
           {R"({"equals":{"a":{"b":1}}})", R"({"equals":{"a.b":1}})", true},
           {R"({"equals":{"a":1}})", R"({"equals":{"a":2}})", false},
           {R"({"equals":{"a":1}})", R"({"equals":{"a":"1"}})", false},
           {R"({"equals":{"a":1}})", R"({"equals":{"a":1.0}})", false},
           {R"({"equals":{"a":1}})", R"({"contains":{"a":1}})", false},
           {R"({"equals":{}})", R"({})", false},
           {R"({"equals":{"a":1},"exists":["x"]})", R"({"equals":{"a":1},"exists":["y"]})", false},
           {R"({"prefix":{"p":"x"}})", R"({"prefix":{"p":"x"}})", true},
           {R"({"suffix":{"p":"x"}})", R"({"suffix":{"p":"y"}})", false},
           {R"({"regexp":{"p":"x"}})", R"({"range":{"p":"x"}})", false},
           {R"({"queue_has_lag":["q"]})", R"({"queue_has_lag":["r"]})", false},
           {R"({"consumer_has_lag":{"c":1}})", R"({"consumer_has_lag":{"c":1}})", true},
           {R"({"cluster_available":["c"]})", R"({"cluster_available":[]})", false},
           {R"({"network":{"ip":["10.0.0.0/8"]}})", R"({"network":{"ip":["10.0.0.0/9"]}})", false},
           {R"({"in":{"a":[1,2]}})", R"({"in":{"a":[1,2]}})", true},
           {R"({"in":{"a":[1,2]}})", R"({"in":{"a":[2,1]}})", false},
           {R"({"length":{"a":1}})", R"({"length":{"a":3}})", false},
           {R"({"or":[{"exists":["a"]}]})", R"({"or":[{"exists":["a"]}]})", true},
           {R"({"or":[{"exists":["a"]}]})", R"({"and":[{"exists":["a"]}]})", false},
           {R"({"and":[{"exists":["a"]}]})", R"({"and":[{"exists":["a"]},{"exists":["a"]}]})",
            false},
           {R"({"not":{"in":{"a":[1]}}})", R"({"not":{"in":{"a":[1]}}})", true},
           {R"({"not":{"in":{"a":[1]}}})", R"({"not":{"in":{"a":[2]}}})", false},
       }) {
    const Config a = ParseConfig(c.a);
    const Config b = ParseConfig(c.b);
    EXPECT_EQ(a == b, c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(b == a, c.equal) << c.b << " vs " << c.a;
    EXPECT_TRUE(a == Config(a)) << c.a;
  }
}

static_assert(conftree::Unpacker<Config>);
static_assert(conftree::Unpacker<Fields>);
static_assert(conftree::StringUnpacker<util::match::Matcher>);

// A record holding a condition, read from a configuration tree.
struct Item {
  std::shared_ptr<Config> assert_config;
  static const conftree::FieldTable<Item>& ConfigFields() {
    static const conftree::FieldTable<Item> kFields{
        QX_CONF_FIELD(Item, assert_config, "assert"),
    };
    return kFields;
  }
};

TEST(Conditions, UnpackedFromConfigurationTree) {
  using conftree::Any;
  Any doc = Any::Map(
      {{"assert",
        Any::Map(
            {{"and",
              Any::List({Any::Map({{"equals", Any::Map({{"code", 200}})}}),
                         Any::Map({{"regexp", Any::Map({{"body", "^ok"}})}}),
                         Any::Map({{"range", Any::Map({{"t", Any::Map({{"lt", 1.5}})}})}})})}})}});
  Result<conftree::ConfigPtr> tree = conftree::NewFrom(doc);
  ASSERT_THAT(tree, IsOk());
  Item item;
  ASSERT_THAT((*tree)->Unpack(&item), IsOk());
  ASSERT_NE(item.assert_config, nullptr);
  Result<ConditionPtr> cond = NewCondition(item.assert_config.get());
  ASSERT_THAT(cond, IsOk());
  EXPECT_TRUE((*cond)->Check(ParseDoc(R"({"code":200,"body":"ok!","t":1})")));
  EXPECT_FALSE((*cond)->Check(ParseDoc(R"({"code":200,"body":"ok!","t":2})")));

  Any bad = Any::Map({{"assert", Any::Map({{"equals", Any::List({1})}})}});
  Item other;
  Error err = (*conftree::NewFrom(bad))->Unpack(&other);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("equals: wrong type, expect map"), std::string_view::npos)
      << err.Message();
}

// The tree's plain form is read as it stands; it reads as the same data converted to a
// dynamic value does, errors included.
TEST(Conditions, ThePlainFormReadsAsItsValue) {
  using conftree::Any;
  const Any kDocs[] = {
      Any::Map({{"equals", Any::Map({{"b", 2}, {"a", Any::List({nullptr, 1, nullptr})}})},
                {"exists", Any::List({"x", 3, true})}}),
      Any::Map(
          {{"and",
            Any::List({Any::Map({{"in", Any::Map({{"k", Any::List({1, 2})}})}}),
                       Any::Map({{"not", Any::Map({{"prefix", Any::Map({{"p", "x"}})}})}})})}}),
      Any::Map({{"exists", Any::List({"x", nullptr})}}),
      Any::Map({{"exists", "x"}}),
      Any::Map({{"and", Any::List({Any::Map({{"equals", 1}}), 5})}}),
      Any::Map({{"or", Any::List({Any::Map({}), nullptr})}}),
      Any::List({1}),
  };
  for (const Any& doc : kDocs) {
    SCOPED_TRACE(doc.DebugString());
    Config from_any;
    Error any_err = from_any.Unpack(doc);
    Result<Config> from_value = Config::FromValue(FromAny(doc));
    ASSERT_EQ(any_err.Message(), from_value ? "" : from_value.error().Message());
    if (any_err) continue;
    EXPECT_EQ(from_any.ToJSON(), from_value->ToJSON());
    if (from_any.Equals) {
      EXPECT_EQ(Value(from_any.Equals->fields()), Value(from_value->Equals->fields()));
    }
  }
}

// An array assertion as the tree gives it: element i a condition whose list is padded up to
// i, kept as gaps. Each condition flattens to its one path, and the whole checks a document.
TEST(Conditions, AGappedArrayAssertionFlattensToItsElements) {
  constexpr int kElements = 3000;
  conftree::AnyList conditions;
  for (int i = 0; i < kElements; ++i) {
    conftree::AnyList items;
    items.Set(static_cast<size_t>(i), conftree::Any::Map({{"v", i}}));
    conditions.push_back(conftree::Any::Map({{"equals", conftree::Any::Map({{"b", items}})}}));
  }
  Config c;
  ASSERT_THAT(c.Unpack(conftree::Any::Map({{"and", conditions}})), IsOk());
  ASSERT_EQ(c.AND->size(), size_t{kElements});
  const value::Map& last = (*c.AND)[kElements - 1].Equals->fields();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last.entries()[0].key, "b." + std::to_string(kElements - 1) + ".v");
  Result<ConditionPtr> cond = NewCondition(&c);
  ASSERT_THAT(cond, IsOk());
  // The document {"b": [{"v": 0}, ...]}, its element `odd` (if any) holding -1.
  const auto doc = [&](int odd) {
    std::string json = "{\"b\":[";
    for (int i = 0; i < kElements; ++i) {
      json += (i ? ",{\"v\":" : "{\"v\":") + std::to_string(i == odd ? -1 : i) + "}";
    }
    return ParseDoc(json + "]}");
  };
  EXPECT_TRUE((*cond)->Check(doc(-1)));
  EXPECT_FALSE((*cond)->Check(doc(kElements / 2)));
}

// Diagnostics of failed checks appear only while the debug switch is on; the equals type
// warning always.
TEST(Conditions, DiagnosticsOnlyWithDebugSwitch) {
  ConditionPtr eq = *Build(R"({"equals":{"s":200}})");
  ConditionPtr ex = *Build(R"({"exists":["missing"]})");
  MapStr doc = ParseDoc(R"({"s":"200"})");

  {
    qx::testing::LogCapture logs(log::GetLevel());
    log::SetDebugSwitch(false);
    EXPECT_FALSE(eq->Check(doc));
    EXPECT_FALSE(ex->Check(doc));
    std::vector<std::string> lines = logs.Messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "expected int but got type string in equals condition.");
  }

  qx::testing::LogCapture logs(log::GetLevel());
  log::SetDebugSwitch(true);
  EXPECT_FALSE(eq->Check(doc));
  EXPECT_FALSE(ex->Check(doc));
  std::vector<std::string> lines = logs.Messages();
  log::SetDebugSwitch(false);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "expected int but got type string in equals condition.");
  EXPECT_EQ(lines[1], "'s' is not equal to expected value, actual: 200");
  EXPECT_EQ(lines[2], "'missing' does not exist: key=missing: key not found");
}

TEST(Conditions, SharedAcrossThreads) {
  ConditionPtr cond = *Build(R"({"and":[{"equals":{"code":200}},{"regexp":{"body":"^ok \\d+$"}},)"
                             R"({"range":{"t":{"lt":100}}}]})");
  std::vector<std::thread> threads;
  std::atomic<int> passed{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      MapStr good = ParseDoc(R"({"code":200,"body":"ok 12","t":5})");
      MapStr bad = ParseDoc(R"({"code":200,"body":"ok 12","t":500})");
      for (int i = 0; i < 500; ++i) passed += cond->Check((i + t) % 2 ? good : bad);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(passed.load(), 1000);
}

}  // namespace
}  // namespace qx::conditions
