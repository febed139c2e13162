#include "framework/app/exit.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/log/log.h"

namespace qx::framework {

void ExitProcess(int status) {
  log::Flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

std::string PanicText(const Panic& p) {
  std::string text = p.message();
  if (p.cause() && p.cause().Message() != p.message()) {
    text += ": ";
    text += p.cause().Message();
  }
  return text;
}

}  // namespace qx::framework
