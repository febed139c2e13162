#include "domain/replacer.h"

#include <algorithm>

namespace qx::domain {

Replacer::Replacer(const std::map<std::string, std::string>& pairs) {
  for (const auto& [k, v] : pairs) {
    if (!k.empty()) pairs_.emplace_back(k, v);
  }
  std::sort(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) {
    auto fa = static_cast<unsigned char>(a.first[0]);
    auto fb = static_cast<unsigned char>(b.first[0]);
    if (fa != fb) return fa < fb;
    return a.first.size() > b.first.size();
  });
  for (uint32_t i = 0; i < pairs_.size(); ++i) {
    auto& range = by_first_[static_cast<unsigned char>(pairs_[i].first[0])];
    if (range.first == range.second) range.first = i;
    range.second = i + 1;
  }
}

void Replacer::AppendReplaced(std::string& out, std::string_view text) const {
  size_t copied = 0;  // text before this offset is already in out
  size_t i = 0;
  while (i < text.size()) {
    const auto& range = by_first_[static_cast<unsigned char>(text[i])];
    const std::pair<std::string, std::string>* hit = nullptr;
    for (uint32_t k = range.first; k < range.second; ++k) {
      if (text.substr(i).starts_with(pairs_[k].first)) {
        hit = &pairs_[k];
        break;
      }
    }
    if (hit == nullptr) {
      ++i;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out.append(hit->second);
    i += hit->first.size();
    copied = i;
  }
  out.append(text.substr(copied));
}

std::string Replacer::Replace(std::string_view text) const {
  std::string out;
  AppendReplaced(out, text);
  return out;
}

}  // namespace qx::domain
