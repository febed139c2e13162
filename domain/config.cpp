#include "domain/config.h"

#include <mutex>
#include <utility>

#include "domain/replacer.h"

namespace qx::domain {

const Error kErrNoDefaultEndpoint = NewError("no valid default endpoint");

const conftree::FieldTable<BasicAuth>& BasicAuth::ConfigFields() {
  static const conftree::FieldTable<BasicAuth> kFields{
      QX_CONF_FIELD(BasicAuth, username),
      QX_CONF_FIELD(BasicAuth, password),
  };
  return kFields;
}

const conftree::FieldTable<SleepAction>& SleepAction::ConfigFields() {
  static const conftree::FieldTable<SleepAction> kFields{
      QX_CONF_FIELD(SleepAction, sleep_in_milli_seconds),
  };
  return kFields;
}

const conftree::FieldTable<Request>& Request::ConfigFields() {
  static const conftree::FieldTable<Request> kFields{
      QX_CONF_FIELD(Request, method),
      QX_CONF_FIELD(Request, url),
      QX_CONF_FIELD(Request, body),
      QX_CONF_FIELD(Request, simple_mode),
      QX_CONF_FIELD(Request, body_repeat_times),
      QX_CONF_FIELD(Request, headers),
      QX_CONF_FIELD(Request, basic_auth),
      QX_CONF_FIELD(Request, disable_header_names_normalizing),
      QX_CONF_FIELD(Request, runtime_variables),
      QX_CONF_FIELD(Request, runtime_body_line_variables),
      QX_CONF_FIELD(Request, execute_repeat_times),
  };
  return kFields;
}

const Request::Templates& Request::Prepared() const {
  static const Templates kNone;
  return templates ? *templates : kNone;
}

void RequestItem::UnpackedAfter(const RequestItem& previous) {
  // The record read for this item goes as soon as an equal one is found, before the next item
  // is read, so that a large file never holds its repeated records at once.
  if (assert_ && previous.assert_ && !assert_.SharesWith(previous.assert_) &&
      *assert_ == *previous.assert_) {
    assert_ = previous.assert_;
  }
}

const conftree::FieldTable<RequestItem>& RequestItem::ConfigFields() {
  static const conftree::FieldTable<RequestItem> kFields{
      QX_CONF_FIELD(RequestItem, request),
      QX_CONF_FIELD(RequestItem, assert_, "assert"),
      QX_CONF_FIELD(RequestItem, assert_dsl),
      QX_CONF_FIELD(RequestItem, sleep),
      QX_CONF_FIELD(RequestItem, register_, "register"),
  };
  return kFields;
}

// --- the parsed default endpoint

struct EndpointCache::Slot {
  std::atomic<const http::URI*> published{nullptr};
  std::mutex mu;  // serialises parses; never held while suspending
  std::unique_ptr<http::URI> owned;
};

EndpointCache::EndpointCache() : slot_(std::make_shared<Slot>()) {}
EndpointCache::~EndpointCache() = default;

EndpointCache& EndpointCache::operator=(const EndpointCache&) {
  slot_ = std::make_shared<Slot>();
  return *this;
}

const http::URI* EndpointCache::Load() const {
  return slot_->published.load(std::memory_order_acquire);
}

Result<const http::URI*> EndpointCache::ParseOnce(std::string_view text) const {
  std::lock_guard<std::mutex> lock(slot_->mu);
  if (const http::URI* u = slot_->published.load(std::memory_order_acquire)) return u;
  auto uri = std::make_unique<http::URI>();
  if (Error err = uri->Parse({}, text)) return err;
  slot_->owned = std::move(uri);
  slot_->published.store(slot_->owned.get(), std::memory_order_release);
  return static_cast<const http::URI*>(slot_->owned.get());
}

Result<const http::URI*> RunnerConfig::parseDefaultEndpoint() const {
  if (const http::URI* u = endpoint_.Load()) return u;
  if (default_endpoint.empty()) return kErrNoDefaultEndpoint;
  return endpoint_.ParseOnce(default_endpoint);
}

const conftree::FieldTable<RunnerConfig>& RunnerConfig::ConfigFields() {
  static const conftree::FieldTable<RunnerConfig> kFields{
      QX_CONF_FIELD(RunnerConfig, total_rounds),
      QX_CONF_FIELD(RunnerConfig, no_warm),
      QX_CONF_FIELD(RunnerConfig, valid_status_codes_during_warmup),
      QX_CONF_FIELD(RunnerConfig, assert_invalid),
      QX_CONF_FIELD(RunnerConfig, continue_on_assert_invalid),
      QX_CONF_FIELD(RunnerConfig, skip_invalid_assert),
      QX_CONF_FIELD(RunnerConfig, assert_error),
      QX_CONF_FIELD(RunnerConfig, log_requests),
      QX_CONF_FIELD(RunnerConfig, benchmark_only),
      QX_CONF_FIELD(RunnerConfig, duration_in_us),
      QX_CONF_FIELD(RunnerConfig, no_stats),
      QX_CONF_FIELD(RunnerConfig, no_size_stats),
      QX_CONF_FIELD(RunnerConfig, metric_sample_size),
      QX_CONF_FIELD(RunnerConfig, log_status_codes),
      QX_CONF_FIELD(RunnerConfig, disable_header_names_normalizing),
      QX_CONF_FIELD(RunnerConfig, reset_context),
      QX_CONF_FIELD(RunnerConfig, default_endpoint),
      QX_CONF_FIELD(RunnerConfig, default_basic_auth),
      QX_CONF_FIELD(RunnerConfig, skip_insecure_verify),
  };
  return kFields;
}

// --- variables

std::string Variable::String() const {
  std::string out = "{";
  auto add = [&out](std::string_view part) {
    out.append(part);
    out.push_back(' ');
  };
  add(type);
  add(name);
  add(path);
  std::string list = "[";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) list.push_back(' ');
    list.append(data[i]);
  }
  list.push_back(']');
  add(list);
  add(format);
  add(weighted ? "true" : "false");
  add(weight_separator);
  add(std::to_string(from));
  add(std::to_string(to));
  std::string map = "map[";
  bool first = true;
  for (const auto& [k, v] : replace) {
    if (!first) map.push_back(' ');
    first = false;
    map.append(k).append(":").append(v);
  }
  map.push_back(']');
  add(map);
  add(std::to_string(size));
  add(variable_key);
  add(variable_type);
  add(square_bracket ? "true" : "false");
  out.append(string_bracket);
  out.push_back('}');
  return out;
}

const conftree::FieldTable<Variable>& Variable::ConfigFields() {
  static const conftree::FieldTable<Variable> kFields{
      QX_CONF_FIELD(Variable, type),
      QX_CONF_FIELD(Variable, name),
      QX_CONF_FIELD(Variable, path),
      QX_CONF_FIELD(Variable, data),
      QX_CONF_FIELD(Variable, format),
      QX_CONF_FIELD(Variable, weighted),
      QX_CONF_FIELD(Variable, weight_separator),
      QX_CONF_FIELD(Variable, from),
      QX_CONF_FIELD(Variable, to),
      QX_CONF_FIELD(Variable, replace),
      QX_CONF_FIELD(Variable, size),
      QX_CONF_FIELD(Variable, variable_key),
      QX_CONF_FIELD(Variable, variable_type),
      QX_CONF_FIELD(Variable, square_bracket),
      QX_CONF_FIELD(Variable, string_bracket),
  };
  return kFields;
}

// --- sets and sections

const conftree::FieldTable<LoaderConfig>& LoaderConfig::ConfigFields() {
  static const conftree::FieldTable<LoaderConfig> kFields{
      QX_CONF_FIELD(LoaderConfig, variables),
      QX_CONF_FIELD(LoaderConfig, requests),
      QX_CONF_FIELD(LoaderConfig, runner),
  };
  return kFields;
}

const conftree::FieldTable<Test>& Test::ConfigFields() {
  static const conftree::FieldTable<Test> kFields{
      QX_CONF_FIELD(Test, path),
      QX_CONF_FIELD(Test, compress),
  };
  return kFields;
}

LoaderConfig AppConfig::TakeMainRequestSet() {
  LoaderConfig set;
  set.variables = variables;
  set.requests = std::move(requests);
  requests.clear();
  set.runner = runner;
  return set;
}

const conftree::FieldTable<AppConfig>& AppConfig::ConfigFields() {
  static const conftree::FieldTable<AppConfig> kFields{
      QX_CONF_FIELD(AppConfig, env),       QX_CONF_FIELD(AppConfig, tests),
      QX_CONF_FIELD(AppConfig, variables), QX_CONF_FIELD(AppConfig, requests),
      QX_CONF_FIELD(AppConfig, runner),
  };
  return kFields;
}

}  // namespace qx::domain
