// Preparing a request set before its run.
#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "domain/config.h"
#include "domain/replacer.h"
#include "domain/response_parts.h"
#include "domain/tables.h"
#include "framework/core/conditions/build.h"
#include "framework/core/errors/errors.h"
#include "framework/core/util/atomic_id.h"
#include "framework/core/util/files.h"
#include "framework/core/util/strings.h"
#include "framework/lib/http/request_header.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::domain {
namespace {

constexpr std::string_view kStartTag = "$[[";
constexpr std::string_view kEndTag = "]]";

// The values of a variable: the lines of its file as they are, then its non-blank data
// entries trimmed.
Result<std::vector<std::string>> ValuesOf(const Variable& v) {
  std::vector<std::string> values;
  if (!v.path.empty()) {
    try {
      QX_ASSIGN_OR_RETURN(values, util::FileGetLines(v.path));
    } catch (const Panic& p) {
      // A file that cannot be opened ends the run; it comes back as an error so that the
      // caller ends the run the one way it ends every run failure.
      return NewError(p.message(), p.cause());
    }
    log::Debugf("path:%v, num of lines:%v", v.path, values.size());
  }
  for (const std::string& d : v.data) {
    std::string_view t = TrimSpaces(d);
    if (!t.empty()) values.emplace_back(t);
  }
  return values;
}

// The weighted dictionary of the values; empty when no value is left after trimming.
Result<WeightedDict> BuildWeighted(const Variable& v, const std::vector<std::string>& values) {
  std::string_view sep = v.weight_separator.empty() ? std::string_view("\t") : v.weight_separator;
  WeightedDict dict;
  uint64_t total = 0;
  for (const std::string& raw : values) {
    std::string_view line = TrimSpaces(raw);
    if (line.empty()) continue;
    std::string_view value = line;
    uint64_t weight = 1;
    if (size_t at = line.rfind(sep); at != std::string_view::npos) {
      value = line.substr(0, at);
      std::string_view w = TrimSpaces(line.substr(at + sep.size()));
      uint64_t parsed = 0;
      auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), parsed);
      if (ec == std::errc() && end == w.data() + w.size() && !w.empty() && parsed > 0) {
        weight = parsed;
      }
    }
    if (weight > std::numeric_limits<uint64_t>::max() - total) {
      return errors::Errorf("variable [%s]: the total weight overflows", v.name);
    }
    total += weight;
    dict.values.emplace_back(value);
    dict.sums.push_back(total);
  }
  return dict;
}

bool NeedsBounds(const Variable& v) {
  return v.kind == VariableType::kRange || v.kind == VariableType::kIntArrayBitmap;
}

Error PrepareVariables(std::vector<Variable>& variables, VariableTables& tables) {
  for (Variable& v : variables) {
    v.name = std::string(TrimSpaces(v.name));
    v.kind = ParseVariableType(v.type);
    if (tables.definitions.contains(v.name)) {
      return errors::Errorf("variable [%s] defined twice", v.name);
    }
    if (NeedsBounds(v) && v.to < v.from) {
      return errors::Errorf("variable [%s]: `to` %d is below `from` %d", v.name, v.to, v.from);
    }
    QX_ASSIGN_OR_RETURN(std::vector<std::string> values, ValuesOf(v));
    v.replacer = v.replace.empty() ? nullptr : std::make_shared<const Replacer>(v.replace);
    v.counter = nullptr;
    if (v.kind == VariableType::kSequence) {
      v.counter = util::GetAutoIncrement32ID(v.name, static_cast<uint32_t>(v.from),
                                             static_cast<uint32_t>(v.to));
    } else if (v.kind == VariableType::kSequence64) {
      v.counter = util::GetAutoIncrement64ID(v.name, v.from, v.to);
    }
    if (v.weighted && !values.empty()) {
      QX_ASSIGN_OR_RETURN(WeightedDict dict, BuildWeighted(v, values));
      if (!dict.values.empty()) {
        log::Debugf("weighted dict [%v]: %v unique values, total weight %v", v.name,
                    dict.values.size(), dict.TotalWeight());
        tables.weighted[v.name] = std::move(dict);
        tables.definitions[v.name] = v;
        continue;
      }
    }
    tables.lists[v.name] = std::move(values);
    tables.definitions[v.name] = v;
  }
  return Error();
}

// `keep_names`: the runner sends every request's header names as written.
Error PrepareTemplates(Request& r, bool keep_names) {
  r.url_has_template = false;
  r.body_has_template = false;
  r.headers_have_template = false;
  r.templates = nullptr;
  Request::Templates t;
  if (r.url.find(kStartTag) != std::string::npos) {
    QX_ASSIGN_OR_RETURN(t.url, tagtemplate::NewTemplate(r.url, kStartTag, kEndTag));
    r.url_has_template = true;
  }
  if (r.body_repeat_times < 1 && !r.body.empty()) r.body_repeat_times = 1;
  if (r.body.find('$') != std::string::npos) {
    QX_ASSIGN_OR_RETURN(t.body, tagtemplate::NewTemplate(r.body, kStartTag, kEndTag));
    r.body_has_template = true;
  }
  // Most items send their headers as written: they prepare nothing, which a request file
  // of many items would otherwise hold per item for the run.
  const bool normalise = !keep_names && !r.disable_header_names_normalizing;
  size_t count = 0;
  bool as_written = true;
  for (const HeaderMap& headers : r.headers) {
    for (const auto& [name, value] : headers) {
      ++count;
      if (value.find('$') != std::string::npos ||
          (normalise && http::RequestHeader::NormalizedKey(name) != name)) {
        as_written = false;
      }
    }
  }
  if (!as_written) {
    t.headers.reserve(count);
    for (const HeaderMap& headers : r.headers) {
      for (const auto& [name, value] : headers) {
        Request::PreparedHeader& h = t.headers.emplace_back();
        h.name = normalise ? http::RequestHeader::NormalizedKey(name) : name;
        if (value.find('$') == std::string::npos) continue;
        r.headers_have_template = true;
        h.has_template = true;
        QX_ASSIGN_OR_RETURN(h.value_template, tagtemplate::NewTemplate(value, kStartTag, kEndTag));
      }
    }
  }
  // An item with nothing prepared holds no record: the empty one stands for it.
  if (r.url_has_template || r.body_has_template || !t.headers.empty()) {
    r.templates = std::make_shared<const Request::Templates>(std::move(t));
  }
  return Error();
}

}  // namespace

Error LoaderConfig::Init() {
  VariableTables& tables = Tables();
  tables.definitions.clear();
  if (runner.reset_context) {
    tables.lists.clear();
    tables.weighted.clear();
    util::ClearAllID();
  }
  QX_RETURN_IF_ERROR(PrepareVariables(variables, tables));
  // A file of many items mostly repeats one assertion: an item whose assertion equals the
  // last one built shares that one's record and its condition, which is immutable, rather
  // than holding and building its own.
  const RequestItem* last_asserted = nullptr;
  for (RequestItem& item : requests) {
    item.assert_condition = nullptr;
    item.assert_build_error = Error();
    const SharedOptional<conditions::Config>& assertion = item.assert_;
    if (assertion && last_asserted != nullptr &&
        (assertion.SharesWith(last_asserted->assert_) || *assertion == *last_asserted->assert_)) {
      item.assert_ = last_asserted->assert_;
      item.assert_condition = last_asserted->assert_condition;
      item.assert_build_error = last_asserted->assert_build_error;
    } else if (assertion) {
      Result<conditions::ConditionPtr> cond = conditions::NewCondition(&*assertion);
      if (cond) {
        item.assert_condition = *cond;
      } else {
        item.assert_build_error = cond.error();
      }
      last_asserted = &item;
    }
    item.response_parts = PartsReadBy(item);
    if (item.request) {
      QX_RETURN_IF_ERROR(PrepareTemplates(*item.request, runner.disable_header_names_normalizing));
    }
  }
  return Error();
}

}  // namespace qx::domain
