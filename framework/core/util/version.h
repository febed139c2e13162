// Parsed versions that compare with one another.
//
// A generic version is two or more dotted numbers ("1.2", "v1.2.3.4"), anything after them
// ignored. A semantic version is exactly three dotted numbers with an optional pre-release
// ("-rc.1") and build part ("+build.5"); a trailing "_SNAPSHOT" is removed first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace qx::util {

class Version {
 public:
  const std::vector<uint64_t>& Components() const { return components_; }
  bool Semver() const { return semver_; }
  const std::string& PreRelease() const { return pre_release_; }
  const std::string& BuildMetadata() const { return build_metadata_; }

  // Parses `other` the way this version was parsed and compares: 1 when this version is
  // greater, -1 when smaller, 0 when equal (also with the error when `other` does not parse).
  Result<int> Compare(std::string_view other) const;
  // Compares with an already parsed version.
  int CompareTo(const Version& o) const;

 private:
  friend Result<Version> ParseVersion(std::string_view text, bool semver);
  std::vector<uint64_t> components_;
  bool semver_ = false;
  std::string pre_release_;
  std::string build_metadata_;
};

Result<Version> ParseGeneric(std::string_view text);
Result<Version> ParseSemantic(std::string_view text);

}  // namespace qx::util
