// The load generator's configuration model: the request set that one load run executes and
// the load-generator sections of the main configuration.
//
//   LoaderConfig set;                                  // defaults as below
//   if (Error err = conftree::Unpack(tree, &set, opts)) ...
//   if (Error err = set.Init()) ...                    // a run failure when it fails
//   for (RequestItem& item : set.requests) ...         // templates prepared, see Request
//
// Every record has a field table (QX_CONF_FIELD), so a configuration tree, a DSL file's YAML
// and a test directory's request file all unpack into the same records. Keys not listed are
// ignored; a missing key leaves the field at its default (zero, false, empty unless named).
//
// Contract:
//   - `Init` (init.cpp) prepares a set in place before its run: variables into the
//     process-wide tables (tables.h), URL, body and header-value templates parsed once, the
//     item's assertion condition built once, the response parts it reads found once. It
//     runs while no worker of the set runs.
//   - After `Init` the records are only read, by any number of workers at once; the one
//     exception is the parsed default endpoint, stored once and read atomically.
//   - Unpacking copies records while it fills them, so prepared members are made only by
//     `Init` and never survive a later unpack.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/flat_text_map.h"
#include "domain/heap_map.h"
#include "domain/prepared_template.h"
#include "domain/shared_optional.h"
#include "framework/core/conditions/condition.h"
#include "framework/core/conditions/config.h"
#include "framework/core/conditions/heap_optional.h"
#include "framework/core/util/atomic_id.h"
#include "framework/lib/conftree/secret_string.h"
#include "framework/lib/conftree/unpack.h"
#include "framework/lib/http/uri.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::domain {

// A request holds a list of header maps of one or two entries each: one array per map.
using HeaderMap = FlatTextMap;
using TextMap = std::map<std::string, std::string>;

// "no valid default endpoint": parseDefaultEndpoint without a `default_endpoint`.
extern const Error kErrNoDefaultEndpoint;

class Replacer;

// The parsed default endpoint of a runner section: published once with an atomic store, read
// with an atomic load. A copy (or an assignment) starts empty, since it belongs to the
// `default_endpoint` of the record it is copied into.
class EndpointCache {
 public:
  EndpointCache();
  ~EndpointCache();
  EndpointCache(const EndpointCache&) : EndpointCache() {}
  EndpointCache& operator=(const EndpointCache&);

  // The published URI, or nullptr.
  const http::URI* Load() const;
  // Parses `text` unless a URI was published meanwhile; the published URI or the parse error.
  Result<const http::URI*> ParseOnce(std::string_view text) const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

// Credentials: `username` and `password` (whose secret part is sent).
struct BasicAuth {
  std::string username;
  conftree::SecretString password;

  static const conftree::FieldTable<BasicAuth>& ConfigFields();
};

// The pause after an item.
struct SleepAction {
  int64_t sleep_in_milli_seconds = 0;

  static const conftree::FieldTable<SleepAction>& ConfigFields();
};

// A request template (not the HTTP library's Request). Keys in the order of the field table;
// a request file holds one per item, so the parts most items leave out (credentials, the
// variable maps, what Init prepares of templates) are held on the heap and take one pointer
// while absent, and the flags sit together.
struct Request {
  std::string method;
  std::string url;                // may hold tags between "$[[" and "]]"
  std::string body;               // may hold tags between "$[[" and "]]"
  int64_t body_repeat_times = 0;  // Init sets 1 when below 1 and the body is not empty
  std::vector<HeaderMap> headers;
  conditions::HeapOptional<BasicAuth> basic_auth;
  HeapMap<TextMap> runtime_variables;            // context key (a dotted path) -> variable name
  HeapMap<TextMap> runtime_body_line_variables;  // context key (taken whole) -> variable name
  int64_t execute_repeat_times = 0;              // below 1 counts as 1
  bool simple_mode = false;
  bool disable_header_names_normalizing = false;

  // --- prepared by Init
  bool url_has_template = false;       // the URL contains "$[["
  bool headers_have_template = false;  // a header value contains "$"
  bool body_has_template = false;      // the body contains "$"
  // A header as a request gets it, see Templates::headers.
  struct PreparedHeader {
    std::string name;
    bool has_template = false;
    PreparedTemplate value_template;
  };
  // What Init parses of the URL, the body and the headers. Most items of a large set have no
  // template and send their headers as written: they hold no record (`templates` is null),
  // and copies of an item share the one record, which is never changed once made.
  struct Templates {
    PreparedTemplate url;
    PreparedTemplate body;
    // The headers in the order a request gets them (map by map, each map's names in order; a
    // later one replaces an earlier one of the same name), one entry per map entry: the name
    // as the request stores it (normalised unless this item's or the runner's
    // disable_header_names_normalizing is on), so it is normalised once per run rather than
    // once per request, and the value's template when it has one (the value itself is the
    // map's). Empty when every name is stored as written and no value has a template: the
    // request then takes the map entries as they stand.
    std::vector<PreparedHeader> headers;
  };
  std::shared_ptr<const Templates> templates;

  // The record Init made, or an empty one (no template, no prepared header).
  const Templates& Prepared() const;

  // True when the URL or the body has a template or a header value has one.
  bool HasVariable() const {
    return url_has_template || body_has_template || headers_have_template;
  }

  static const conftree::FieldTable<Request>& ConfigFields();
};

// The parts of a response context that cost something: the header map, the body text and the
// body's JSON document are costly to fill, and the body's (decoded) length, cheap to fill,
// needs the body kept (response_parts.h decides which of them an item reads).
struct ResponseParts {
  bool header = true;
  bool body = true;
  bool body_json = true;
  bool body_length = true;

  static constexpr ResponseParts All() { return {}; }
  static constexpr ResponseParts None() { return {false, false, false, false}; }
  // True when a part needs the response body kept, not only counted.
  bool ReadsBody() const { return body || body_json || body_length; }
  ResponseParts& operator|=(const ResponseParts& o) {
    header = header || o.header;
    body = body || o.body;
    body_json = body_json || o.body_json;
    body_length = body_length || o.body_length;
    return *this;
  }
  bool operator==(const ResponseParts&) const = default;
};

// One entry of `requests`. Copies of an item share its assertion record (unpacking and Init
// make items whose assertions are equal share one).
struct RequestItem {
  std::optional<Request> request;  // request; an item without one only pauses
  // The keys' names are a macro and a keyword: the field takes a trailing "_".
  // NOLINTNEXTLINE(readability-identifier-naming)
  SharedOptional<conditions::Config> assert_;        // assert
  conditions::HeapOptional<std::string> assert_dsl;  // read, without effect
  conditions::HeapOptional<SleepAction> sleep;       // most items do not pause
  // NOLINTNEXTLINE(readability-identifier-naming): see assert_
  std::vector<TextMap> register_;  // register: worker-context path -> response-context path

  // --- prepared by Init when `assert` is given: the condition built once for the run, or
  // the error building it gave (counted at each sending as an invalid assertion).
  conditions::ConditionPtr assert_condition;
  Error assert_build_error;
  // --- prepared by Init: the parts of a response context that the registrations and the
  // assertion read (every part until Init has run). The loader keeps a response's body only
  // when they read it or a line may print it; otherwise it reads the body through, counted.
  ResponseParts response_parts;

  // Unpacking a list of items calls this on each item once it is filled, with the item before
  // it: an assertion equal to that item's takes its record, so that a file repeating one
  // assertion holds one record while it is read.
  void UnpackedAfter(const RequestItem& previous);

  static const conftree::FieldTable<RequestItem>& ConfigFields();
};

// The `runner` section. Fields in this order.
struct RunnerConfig {
  int64_t total_rounds = 0;
  bool no_warm = false;
  std::vector<int64_t> valid_status_codes_during_warmup;
  bool assert_invalid = false;
  bool continue_on_assert_invalid = false;
  bool skip_invalid_assert = false;
  bool assert_error = false;
  bool log_requests = false;
  bool benchmark_only = false;
  bool duration_in_us = false;
  bool no_stats = false;
  bool no_size_stats = false;
  int64_t metric_sample_size = 0;  // 10000 when below 1 (the load run sets it)
  std::vector<int64_t> log_status_codes;
  bool disable_header_names_normalizing = false;
  bool reset_context = false;
  std::string default_endpoint;
  std::optional<BasicAuth> default_basic_auth;
  bool skip_insecure_verify = false;

  // The parsed `default_endpoint`: given at once once parsed; else parsed now and kept on
  // success. An empty `default_endpoint` gives kErrNoDefaultEndpoint; a parse error is given
  // and nothing is kept (the next call tries again). Safe to call from many workers at once;
  // the URI given is never changed afterwards and lives as long as this record.
  // Named as the request set's callers and tests know it (as startLoader).
  // NOLINTNEXTLINE(readability-identifier-naming)
  Result<const http::URI*> parseDefaultEndpoint() const;

  static const conftree::FieldTable<RunnerConfig>& ConfigFields();

 private:
  EndpointCache endpoint_;
};

// The kinds of variable values, matched by their exact type text (variables.h).
enum class VariableType : uint8_t {
  kUnprepared,  // not yet matched: read from the type text at each use
  kUnknown,     // any other text: "invalid_variable_type"
  kList,        // "file" and "list"
  kUUID,
  kRange,
  kSequence,
  kSequence64,
  kNowUTC,
  kNowLocal,
  kNowUTCLite,
  kNowUnix,
  kNowUnixMs,
  kNowUnixMicro,
  kNowUnixNano,
  kNowWithFormat,
  kRandomArray,
  kIntArrayBitmap,
};

// The kind named by a type text (kUnknown when none is).
VariableType ParseVariableType(std::string_view type);

// One entry of `variables`. Keys in this order.
struct Variable {
  std::string type;
  std::string name;  // Init trims surrounding white space
  std::string path;
  std::vector<std::string> data;
  std::string format;
  bool weighted = false;
  std::string weight_separator;  // empty means a tab
  uint64_t from = 0;
  uint64_t to = 0;
  TextMap replace;
  int64_t size = 0;
  std::string variable_key;
  std::string variable_type;
  bool square_bracket = false;
  std::string string_bracket;  // empty means a double quote

  // --- prepared by Init: the kind of `type`, the replacer made from `replace` (null when
  // there is none), and the named counter of "sequence" and "sequence64" (null: looked up at
  // each use).
  VariableType kind = VariableType::kUnprepared;
  std::shared_ptr<const Replacer> replacer;
  std::shared_ptr<util::AtomicID> counter;

  // The definition as the "date format is not set" error prints it: the field values in key
  // order, separated by blanks, between "{" and "}".
  std::string String() const;

  static const conftree::FieldTable<Variable>& ConfigFields();
};

// One runnable request set.
struct LoaderConfig {
  std::vector<Variable> variables;
  std::vector<RequestItem> requests;
  RunnerConfig runner;

  // Prepares the set (init.cpp): the first error met, or none.
  Error Init();

  static const conftree::FieldTable<LoaderConfig>& ConfigFields();
};

// One entry of `tests`.
struct Test {
  std::string path;
  bool compress = false;  // read and passed along, without effect

  static const conftree::FieldTable<Test>& ConfigFields();
};

// The load-generator sections of the main configuration.
struct AppConfig {
  std::map<std::string, std::string> env;
  std::vector<Test> tests;
  std::vector<Variable> variables;
  std::vector<RequestItem> requests;
  RunnerConfig runner;

  // The main request set as a LoaderConfig, for its one run: the requests move into it,
  // variables and runner are copied (the test suite and DSL runs after it read them).
  LoaderConfig TakeMainRequestSet();

  // Declared operations without effect in this program.
  Error Init() { return Error(); }
  void testEnv() {}  // NOLINT(readability-identifier-naming): as its callers know it

  static const conftree::FieldTable<AppConfig>& ConfigFields();
};

}  // namespace qx::domain
