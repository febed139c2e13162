// The `keystore` subcommand: add, list and remove secrets of the application keystore.
//
//   int status = keystore::RunCmd(args, {std::cin, std::cout, std::cerr, STDIN_FILENO});
//   std::exit(status);
//
//   quorlix keystore add db.password            # asks "Enter value for db.password: "
//   printf 's3cret' | quorlix keystore add token --stdin --force
//   quorlix keystore list
//   quorlix keystore remove token
//
// Exit status: 0 on success (and for a help request), 1 for no command or a failing command
// (its error's text printed as a line), 2 for an unknown command word or option (the message
// and the usage printed). Everything is printed on `out` except option-parser errors, which
// go to `err` with the usage.
//
// The secret: with --stdin all of `in` with trailing "\r" and "\n" removed; otherwise the
// prompt "Enter value for <key>: " and one line read from `in` — with echo turned off while
// reading when `in_fd` is a terminal.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace qx::keystore {

struct CmdIO {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // The descriptor behind `in`, for the hidden prompt on a terminal; -1 when none.
  int in_fd = -1;
};

// Runs the subcommand with the arguments that follow "keystore"; returns the exit status.
int RunCmd(std::span<const std::string> args, const CmdIO& io);

}  // namespace qx::keystore
