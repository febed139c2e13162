#include "framework/core/conditions/network.h"

#include "framework/core/errors/errors.h"
#include "framework/core/util/mapstr.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::conditions {

using value::Value;

Result<std::shared_ptr<const SingleNetworkMatcher>> SingleNetworkMatcher::Make(
    std::string_view text) {
  auto m = std::make_shared<SingleNetworkMatcher>();
  m->name_ = std::string(text);
  if (KnownClass(text)) {
    m->is_class_ = true;
  } else {
    Result<IPNet> net = IPNet::ParseCIDR(text);
    if (!net) {
      return format::Errorf(
          "failed to parse CIDR, values must be an IP address and prefix length, like "
          "'192.0.2.0/24' or '2001:db8::/32', as defined in RFC 4632 and RFC 4291.: %w",
          net.error());
    }
    m->net_ = *net;
  }
  return std::shared_ptr<const SingleNetworkMatcher>(std::move(m));
}

bool SingleNetworkMatcher::Contains(const IP& ip) const {
  return is_class_ ? ClassContains(name_, ip) : net_.Contains(ip);
}

bool MultiNetworkMatcher::Contains(const IP& ip) const {
  for (const auto& m : matchers_) {
    if (m->Contains(ip)) return true;
  }
  return false;
}

std::string MultiNetworkMatcher::String() const {
  std::string out;
  for (size_t i = 0; i < matchers_.size(); ++i) {
    if (i > 0) out += " OR ";
    out += matchers_[i]->String();
  }
  return out;
}

bool Network::Check(const ValuesMap& values) const {
  for (const auto& [path, matcher] : fields_) {
    Result<Value> v = values.GetValue(path);
    if (!v) return false;
    std::optional<IP> ip;
    if (v->is_string() || v->is_bytes()) ip = IP::Parse(v->AsString());
    if (!ip) {
      log::Debugf("Invalid IP address in field=%v for network condition", path);
      return false;
    }
    if (!matcher->Contains(*ip)) return false;
  }
  return true;
}

std::string Network::String() const {
  std::string out = "network:(";
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out += " AND ";
    out += fields_[i].first;
    out += ':';
    out += fields_[i].second->String();
  }
  out += ')';
  return out;
}

Result<ConditionPtr> NewNetworkCondition(const value::Map& network) {
  util::MapStr flat = util::MapStr(network).Flatten();
  std::vector<std::pair<std::string, std::shared_ptr<const NetworkMatcher>>> fields;
  auto type_error = [](const std::string& path, const Value& v) {
    return errors::Errorf(
        "network condition attempted to set '%v' -> '%v' and encountered unexpected type '%T', "
        "only strings or []strings are allowed",
        path, v, v);
  };
  for (const value::MapEntry& e : flat.map()) {
    if (e.value.is_string()) {
      QX_ASSIGN_OR_RETURN(auto m, SingleNetworkMatcher::Make(e.value.AsString()));
      fields.emplace_back(e.key, std::move(m));
    } else if (e.value.is_list()) {
      std::vector<std::shared_ptr<const NetworkMatcher>> list;
      for (const Value& item : e.value.Items()) {
        if (!item.is_string()) return type_error(e.key, item);
        QX_ASSIGN_OR_RETURN(auto m, SingleNetworkMatcher::Make(item.AsString()));
        list.push_back(std::move(m));
      }
      fields.emplace_back(e.key, std::make_shared<MultiNetworkMatcher>(std::move(list)));
    } else {
      return type_error(e.key, e.value);
    }
  }
  return ConditionPtr(std::make_shared<Network>(std::move(fields)));
}

}  // namespace qx::conditions
