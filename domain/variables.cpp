#include "domain/variables.h"

#include <roaring/roaring.h>

#include <array>
#include <charconv>
#include <chrono>
#include <unordered_map>

#include "domain/random.h"
#include "domain/replacer.h"
#include "domain/tables.h"
#include "framework/core/errors/errors.h"
#include "framework/core/util/values.h"
#include "framework/core/util/xid.h"
#include "framework/lib/http/request.h"
#include "platform/format/format.h"
#include "platform/runtime/time.h"

namespace qx::domain {
namespace {

// The zone installed by a test, or nullptr for the process's local zone.
const Zone* g_local_zone = nullptr;

const Zone& LocalZone() {
  if (g_local_zone != nullptr) return *g_local_zone;
  static const Zone* local = new Zone(Zone::Local());
  return *local;
}

WallTime Now() { return runtime::WallNow(); }

template <class T>
void AppendUnsigned(std::string& out, T v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(end - buf));
}

Error ToBelowFrom(const Variable& v) {
  return errors::Errorf("variable [%s]: `to` %d is below `from` %d", v.name, v.to, v.from);
}

Error AppendValue(std::string& out, const Variable& v, int depth);

Error AppendNamed(std::string& out, std::string_view name, int depth) {
  const VariableTables& tables = Tables();
  auto it = tables.definitions.find(name);
  if (it == tables.definitions.end()) {
    out.append("not_found");
    return Error();
  }
  const Variable& def = it->second;
  if (!def.replacer) return AppendValue(out, def, depth);
  // One scratch per nesting level: a random_array element is produced while its own array's
  // text is still being built. Producing values never suspends, so a task keeps its thread.
  thread_local std::array<std::string, kMaxVariableNesting + 1> scratch;
  std::string& raw = scratch[static_cast<size_t>(depth)];
  raw.clear();
  QX_RETURN_IF_ERROR(AppendValue(raw, def, depth));
  def.replacer->AppendReplaced(out, raw);
  return Error();
}

void AppendListValue(std::string& out, const Variable& v) {
  const VariableTables& tables = Tables();
  if (auto w = tables.weighted.find(v.name); w != tables.weighted.end()) {
    out.append(w->second.Pick());
    return;
  }
  auto l = tables.lists.find(v.name);
  if (l == tables.lists.end() || l->second.empty()) return;  // nothing to draw from
  const std::vector<std::string>& values = l->second;
  out.append(values.size() == 1 ? values[0] : values[RandomBelow(values.size())]);
}

Error AppendRandomArray(std::string& out, const Variable& v, int depth) {
  if (depth >= kMaxVariableNesting) {
    return errors::Errorf("variable [%s] refers to itself through random_array", v.name);
  }
  size_t start = out.size();
  if (v.square_bracket) out.push_back('[');
  if (!v.variable_key.empty() && v.size > 0) {
    size_t opening = v.square_bracket ? 1 : 0;
    bool quoted = v.variable_type == "string";
    std::string_view bracket =
        v.string_bracket.empty() ? std::string_view("\"") : std::string_view(v.string_bracket);
    for (int64_t i = 0; i < v.size; ++i) {
      if (out.size() - start > opening) out.push_back(',');
      if (quoted) out.append(bracket);
      QX_RETURN_IF_ERROR(AppendNamed(out, v.variable_key, depth + 1));
      if (quoted) out.append(bracket);
    }
  }
  if (v.square_bracket) out.push_back(']');
  return Error();
}

Error AppendBitmap(std::string& out, const Variable& v) {
  if (v.to < v.from) return ToBelowFrom(v);
  roaring_bitmap_t* bitmap = roaring_bitmap_create();
  for (int64_t i = 0; i < v.size; ++i) {
    roaring_bitmap_add(bitmap, static_cast<uint32_t>(RandomBetween(v.from, v.to)));
  }
  std::string bytes(roaring_bitmap_portable_size_in_bytes(bitmap), '\0');
  roaring_bitmap_portable_serialize(bitmap, bytes.data());
  roaring_bitmap_free(bitmap);
  out.append(http::EncodeBase64(bytes));
  return Error();
}

template <class D>
void AppendSinceEpoch(std::string& out, WallTime t) {
  AppendUnsigned(out, std::chrono::duration_cast<D>(t.time_since_epoch()).count());
}

Error AppendValue(std::string& out, const Variable& v, int depth) {
  VariableType kind = v.kind == VariableType::kUnprepared ? ParseVariableType(v.type) : v.kind;
  switch (kind) {
    case VariableType::kList:
      AppendListValue(out, v);
      return Error();
    case VariableType::kUUID:
      util::AppendUUID(out);
      return Error();
    case VariableType::kRange:
      if (v.to < v.from) return ToBelowFrom(v);
      AppendUnsigned(out, RandomBetween(v.from, v.to));
      return Error();
    case VariableType::kSequence: {
      std::shared_ptr<util::AtomicID> c = v.counter;
      if (!c) {
        c = util::GetAutoIncrement32ID(v.name, static_cast<uint32_t>(v.from),
                                       static_cast<uint32_t>(v.to));
      }
      AppendUnsigned(out, c->Increment());
      return Error();
    }
    case VariableType::kSequence64: {
      std::shared_ptr<util::AtomicID> c = v.counter;
      if (!c) c = util::GetAutoIncrement64ID(v.name, v.from, v.to);
      AppendUnsigned(out, c->Increment64());
      return Error();
    }
    case VariableType::kNowUTC:
      FormatLayout(out, Now(), Zone::UTC(), kFullTimeLayout);
      return Error();
    case VariableType::kNowLocal:
      FormatLayout(out, Now(), LocalZone(), kFullTimeLayout);
      return Error();
    case VariableType::kNowUTCLite:
      FormatLayout(out, Now(), Zone::UTC(), kLiteTimeLayout);
      return Error();
    case VariableType::kNowUnix:
      AppendSinceEpoch<std::chrono::seconds>(out, Now());
      return Error();
    case VariableType::kNowUnixMs:
      AppendSinceEpoch<std::chrono::milliseconds>(out, Now());
      return Error();
    case VariableType::kNowUnixMicro:
      AppendSinceEpoch<std::chrono::microseconds>(out, Now());
      return Error();
    case VariableType::kNowUnixNano:
      AppendSinceEpoch<std::chrono::nanoseconds>(out, Now());
      return Error();
    case VariableType::kNowWithFormat:
      if (v.format.empty()) {
        return errors::Errorf("date format is not set, [%s]", v.String());
      }
      FormatLayout(out, Now(), LocalZone(), v.format);
      return Error();
    case VariableType::kRandomArray:
      return AppendRandomArray(out, v, depth);
    case VariableType::kIntArrayBitmap:
      return AppendBitmap(out, v);
    case VariableType::kUnprepared:
    case VariableType::kUnknown:
      break;
  }
  out.append("invalid_variable_type");
  return Error();
}

}  // namespace

VariableType ParseVariableType(std::string_view type) {
  static const std::unordered_map<std::string_view, VariableType> kTypes = {
      {"file", VariableType::kList},
      {"list", VariableType::kList},
      {"uuid", VariableType::kUUID},
      {"range", VariableType::kRange},
      {"sequence", VariableType::kSequence},
      {"sequence64", VariableType::kSequence64},
      {"now_utc", VariableType::kNowUTC},
      {"now_local", VariableType::kNowLocal},
      {"now_utc_lite", VariableType::kNowUTCLite},
      {"now_unix", VariableType::kNowUnix},
      {"now_unix_in_ms", VariableType::kNowUnixMs},
      {"now_unix_in_micro", VariableType::kNowUnixMicro},
      {"now_unix_in_nano", VariableType::kNowUnixNano},
      {"now_with_format", VariableType::kNowWithFormat},
      {"random_array", VariableType::kRandomArray},
      {"int_array_bitmap", VariableType::kIntArrayBitmap},
  };
  auto it = kTypes.find(type);
  return it == kTypes.end() ? VariableType::kUnknown : it->second;
}

Error AppendVariable(std::string& out, const util::MapStr* ctx, std::string_view name) {
  if (ctx != nullptr && !ctx->empty()) {
    if (std::optional<value::Value> v = ctx->PeekValue(name)) {
      if (v->is_string()) {
        out.append(v->AsString());
      } else if (!v->is_null()) {
        out.append(util::ToString(*v));
      }
      return Error();
    }
  }
  return AppendNamed(out, name, 0);
}

Result<std::string> GetVariable(const util::MapStr* ctx, std::string_view name) {
  std::string out;
  QX_RETURN_IF_ERROR(AppendVariable(out, ctx, name));
  return out;
}

Error AppendNamedVariable(std::string& out, std::string_view name) {
  return AppendNamed(out, name, 0);
}

Error AppendVariableValue(std::string& out, const Variable& v) { return AppendValue(out, v, 0); }

ScopedLocalZone::ScopedLocalZone(Zone zone) : zone_(std::move(zone)), previous_(g_local_zone) {
  g_local_zone = &zone_;
}

ScopedLocalZone::~ScopedLocalZone() { g_local_zone = previous_; }

}  // namespace qx::domain
