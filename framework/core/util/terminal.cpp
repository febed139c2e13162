#include "framework/core/util/terminal.h"

#include <algorithm>
#include <iostream>

#include "framework/core/errors/errors.h"
#include "framework/core/util/strings.h"
#include "platform/base/trim.h"

namespace qx::util {

Result<std::string> ReadInput() { return ReadInput(std::cin); }

Result<std::string> ReadInput(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return errors::New(in.eof() ? "EOF" : "read error");
  if (in.eof()) return errors::New("EOF");  // no "\n": the input ended inside the line
  return line;
}

bool PromptYesNo(std::string_view question, bool default_yes) {
  return PromptYesNo(question, default_yes, std::cin, std::cout);
}

bool PromptYesNo(std::string_view question, bool default_yes, std::istream& in, std::ostream& out) {
  out << question << ' ' << (default_yes ? "[Y/n]" : "[y/N]") << ": " << std::flush;
  for (;;) {
    Result<std::string> line = ReadInput(in);
    if (!line) throw Panic("could not read from input", line.error());
    std::string answer(TrimSpaces(*line));
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (answer.empty()) return default_yes;
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    out << "Did not understand the answer '" << *line << "'\n" << std::flush;
  }
}

}  // namespace qx::util
