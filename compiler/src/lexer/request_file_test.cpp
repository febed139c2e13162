#include "compiler/src/lexer/request_file.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::compiler {
namespace {

// The parts of a request file: "H<header>" and "R<method>|<url>|<body>|<assertion text>",
// or "E<span>" for a missing URL, separated by blanks.
std::string Parts(std::string_view file) {
  RequestFileReader reader(file);
  std::string out;
  for (;;) {
    const RequestFileReader::Event e = reader.Next();
    if (e == RequestFileReader::Event::kEnd) return out;
    if (!out.empty()) out += " ";
    switch (e) {
      case RequestFileReader::Event::kHeader:
        out += "H" + reader.header_text();
        break;
      case RequestFileReader::Event::kRequest: {
        const RequestPart& r = reader.request();
        out += "R" + std::string(r.method) + "|" + std::string(r.url) + "|" + std::string(r.body) +
               "|" + r.assertion_text;
        break;
      }
      case RequestFileReader::Event::kMissingUrl:
        out += "E" + std::to_string(reader.diagnostic().span.start) + "-" +
               std::to_string(reader.diagnostic().span.end);
        return out;  // nothing more after a failure
      case RequestFileReader::Event::kEnd:
        break;
    }
  }
}

TEST(RequestFileTest, LineStructure) {
  const struct {
    std::string_view file;
    std::string_view parts;
  } cases[] = {
      {"", ""},
      {"\n\n\n", ""},
      {"# a: 1\n#b: 2", "H a: 1\nb: 2"},
      // The example: header, a request with body and assertion, a request without body.
      {"# runner: {total_rounds: 1}\nPOST /items\n{\"x\": 1}\n\n# 201 {id: >= 1}\n\nGET "
       "/items/1\n# 200\n",
       "H runner: {total_rounds: 1}\n RPOST|/items|{\"x\": 1}\n| 201 {id: >= 1}\n RGET|/items/1|| "
       "200\n"},
      // A second request line right below the first is its body.
      {"GET /a\nGET /b\n", "RGET|/a|GET /b\n|"},
      {"GET /a", "RGET|/a||"},
      {"GET\t/a  \n", "RGET|/a  ||"},
      {"GET /a\r\n", "RGET|/a\r||"},
      {" GET /a\n", "R GET|/a||"},
      {"  GET /a\n", "R |GET /a||"},
      {"GET  \t /a b\n", "RGET|/a b||"},
      // Assertion lines collect across empty lines; a body ends at an empty or "#" line.
      {"GET /a\nl1\nl2\n#x\n\n#y\n\nPUT /b\n\nDELETE /c\n",
       "RGET|/a|l1\nl2\n|x\ny\n RPUT|/b|| RDELETE|/c||"},
      // A missing URL is reported before the request above it is handed out.
      {"GET /a\n#x\nPUT /b\n\nbody?\n", "RGET|/a||x\n E23-24"},
      {"GET /a\n#", "RGET|/a||"},
      // Missing URLs; the span runs to the end of the line, newline included.
      {"GET\n", "E3-4"},
      {"GET", "E3-3"},
      {"   \n", "E3-4"},
      {"\r\n", "E1-2"},
      {"GET /a\n#200\nPOST \n", "E17-18"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parts(c.file), c.parts) << c.file;
}

}  // namespace
}  // namespace qx::compiler
