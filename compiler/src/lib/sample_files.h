// Request files that exercise every path of the compiler (outputs and errors), for tests that
// must see the same results from each build of it (native and the wasm32 module).
#pragma once

#include <string>
#include <vector>

namespace qx::compiler {

inline std::vector<std::string> SampleRequestFiles() {
  std::vector<std::string> files = {
      "",
      "\n\n",
      "POST /items\n{\"a\": 1}\n\n# 201 {id: >= 1, name: 'a', tags: ['x', /^y/]}\n",
      "# runner: {total_rounds: 1}\nGET /health\n"
      "# assert: (200, [1, 2]), sleep: {sleep_in_milli_seconds: 100}\n",
      "GET /\n# assert: {_ctx.response.status: not 500, _ctx.response.body_json.msg: "
      "contains('ok') or /fine/}\n",
      "GET /\n# 200\n\nGET /b\n# // nothing yet\n\nGET /c\n# {}\n",
      "GET /\n# {a: -3, b: - - 1, c: -(2.5), d: 1e300, e: 2.5E-3, f: 0.1, g: null, h: true}\n",
      "GET /\n# {a: >= 1 and < 10 or == 20, b: {c: [true, null]}, c.d: 'x', 0: 1}\n",
      "GET /\n# {a: 1 or 2 and 3 or 4, b: length(3), c: f([1, {x: /r\\/s/}],)}\n",
      "GET /\n# request: {headers: [{Accept: 'text/plain'}]}, sleep: 1, register: {id: 'x'}\n",
      "GET /\n# request: 1\n",
      "# a: [[1, [2, {x: [3]}]], [], {}, {y: {}}, [[]]]\nGET /\n",
      // Body keys with punctuation; their paths must reach the host unchanged.
      "GET /\n# {'@id': 1, '$ref': 'x', \"it's\": 2, 'a[0]': 3, 'k:v': 4, 'x#y': 5, 'p q': 6}\n",
      "# requests: 1, b: 2, b: 3\nGET /a\nline 1\nline 2\n\nPOST\t/b \r\n# 201\n",
      "GET /\n# {a: 'it\\'s \\\"q\\\" \\t\\n\\r\\b\\f \\/ \\\\'}\n",
      "GET /\n# {a: '\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80'}\n",
      // Keys with escapes, short and long ("\/" keeps them plain in the YAML).
      "GET /\n# {'a\\/b': 1, 'a longer key with \\/ that needs a heap buffer': 2}\n",
      std::string("GET /\xFF\n\xC3(\n\n# {a: '\xFE\x01'}\n"),
      std::string("GET /\n# 200 \0 {}\n", 17),
      // Errors.
      "GET\n",
      "GET /\n# 200 300\nPOST\n",
      "GET /\n# 200 {a:\n",
      "GET /\n# {a: 1}\n# {b: 2}\n",
      "GET /\n# {a: True}\n",
      "GET /\n# {a: 'x\\q\\z\n# more\n",
      "GET /\n# {a: /x\n",
      "GET /\n# {a: 1e}\n",
      "GET /\n# {a: 9223372036854775808}\n",
      "GET /\n# {a: -'x'}\n",
      "GET /\n# {a: length()}\n",
      "GET /\n# {a: f(1, 2,)}\n",
      "GET /\n# {a: (1, 2)}\n",
      "GET /\n# {a: >= (1, 2)}\n",
      "GET /\n# sleep: {s: >= 1}\n",
      "GET /\n# assert: (200,)\n",
      "GET /\n# assert: ('200', {})\n",
      "GET /\n# assert: ()\n",
      "GET /\n# assert: (1, {}, 2)\n",
      "GET /\n# assert: (200)\n",
      "# x y\nGET /\n",
      "GET /\n# {a: 1} \xFF\n",
      "GET /\n# {a:" + std::string(300, ' ') + "'x\\q'}\n",
  };
  files.push_back("GET /\n# 200 [" + std::string(100000, '[') + "\n");
  files.push_back("GET /\n# 200 {a: " + std::string(100000, '-') + "1}\n");
  std::string chain = "GET /\n# {a: 1";
  for (int i = 0; i < 5000; ++i) chain += " or 1 and 2";
  files.push_back(chain + "}\n");
  std::string many;
  for (int i = 0; i < 200; ++i) {
    many += "POST /items/" + std::to_string(i) + "\n{\"n\": " + std::to_string(i) + "}\n\n";
    many += "# 201 {id: >= 1 and < 100000, tags: ['x', /^y/], ok: not false}\n\n";
  }
  files.push_back(many);
  return files;
}

}  // namespace qx::compiler
