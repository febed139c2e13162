// The program's identity: the texts and build facts given to the application shell.
//
//   const BuildInfo& b = Build();
//   framework::NewApp(b.name, b.description, b.version, b.build_number, b.commit,
//                     b.build_date, b.eol_date, b.banner, "");
//
// - version: three dot-separated numbers and a release-stage suffix ("0.1.0-alpha");
// - build_number: the build date as yyyymmdd; build_date and eol_date: RFC 3339 in UTC with
//   seconds and "Z"; commit: the 40 hexadecimal digits of the checkout built (40 zeros when
//   the build did not come from a git checkout). The build system passes these in.
// - banner: five lines drawing the name in large letters, a blank line, the home page and a
//   blank line.
#pragma once

#include <string>

namespace qx::main {

struct BuildInfo {
  std::string name;
  std::string description;
  std::string version;
  std::string build_number;
  std::string commit;
  std::string build_date;
  std::string eol_date;
  std::string banner;
};

const BuildInfo& Build();

}  // namespace qx::main
