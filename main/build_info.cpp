#include "main/build_info.h"

// The build system defines these for this file only, so that a new commit or build date
// recompiles nothing else.
#ifndef QX_BUILD_VERSION
#error "QX_BUILD_VERSION, QX_BUILD_NUMBER, QX_BUILD_COMMIT, QX_BUILD_DATE, QX_EOL_DATE needed"
#endif

namespace qx::main {

const BuildInfo& Build() {
  static const BuildInfo kInfo{
      .name = "quorlix",
      .description =
          "quorlix is an HTTP load generator and testing suite. Licensed under the "
          "Apache License, Version 2.0.",
      .version = QX_BUILD_VERSION,
      .build_number = QX_BUILD_NUMBER,
      .commit = QX_BUILD_COMMIT,
      .build_date = QX_BUILD_DATE,
      .eol_date = QX_EOL_DATE,
      .banner =
          " ###   #   #   ###   ####   #      #  #   #\n"
          "#   #  #   #  #   #  #   #  #      #   # #\n"
          "#   #  #   #  #   #  ####   #      #    #\n"
          " ####  #   #  #   #  #  #   #      #   # #\n"
          "    #   ###    ###   #   #  #####  #  #   #\n"
          "\n" QX_HOMEPAGE
          "\n"
          "\n",
  };
  return kInfo;
}

}  // namespace qx::main
