// Runs the YAML Test Suite corpus against the event parser.
//
//   yaml_suite CORPUS_DIR SKIP_LIST            compare every case's events
//   yaml_suite --hostile CORPUS_DIR            parse every input cut at every byte offset
//                                              and with single bytes replaced
//
// A case passes when an accepted input gives exactly the expected events, or when an input
// that must be refused is refused. Cases on the
// skip list (one id per line, then the reason; '#' starts a comment) are not run. The last
// line is "yaml-test-suite: N passed, N failed, N skipped"; the exit status is 1 when a case
// failed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/lib/conftree/yaml/decode.h"
#include "framework/lib/conftree/yaml/event_text.h"
#include "framework/lib/conftree/yaml/parser.h"

namespace fs = std::filesystem;

namespace {

bool ReadFile(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream data;
  data << in.rdbuf();
  *out = data.str();
  return true;
}

struct Case {
  std::string id;
  bool error = false;
  std::string name;
};

bool ReadIndex(const fs::path& dir, std::vector<Case>* cases) {
  std::string text;
  if (!ReadFile(dir / "index.tsv", &text)) return false;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cols;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      cols.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (cols.size() < 5) continue;
    cases->push_back(Case{cols[0], cols[1] == "1", cols[4]});
  }
  return true;
}

std::map<std::string, std::string> ReadSkipList(const fs::path& path, bool* ok) {
  std::map<std::string, std::string> skips;
  std::string text;
  *ok = ReadFile(path, &text);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find_first_of(" \t");
    skips[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return skips;
}

int RunSuite(const fs::path& dir, const fs::path& skip_path) {
  std::vector<Case> cases;
  if (!ReadIndex(dir, &cases) || cases.empty()) {
    std::fprintf(stderr, "yaml-test-suite: no cases at %s\n", dir.c_str());
    return 1;
  }
  bool skip_ok = false;
  const auto skips = ReadSkipList(skip_path, &skip_ok);
  if (!skip_ok) {
    std::fprintf(stderr, "yaml-test-suite: cannot read the skip list %s\n", skip_path.c_str());
    return 1;
  }
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  std::vector<std::string> stale;
  for (const Case& c : cases) {
    std::string input;
    std::string expected;
    if (!ReadFile(dir / c.id / "in.yaml", &input) ||
        !ReadFile(dir / c.id / "test.event", &expected)) {
      std::printf("FAIL %s: case files missing\n", c.id.c_str());
      ++failed;
      continue;
    }
    bool ok = false;
    const std::string got = qx::conftree::yaml::EventStream(input, &ok);
    bool pass;
    if (c.error) {
      // Where a parser stops before a refusal depends on its lookahead; only the refusal counts.
      pass = !ok;
    } else {
      pass = ok && got == expected;
    }
    if (skips.count(c.id) != 0) {
      ++skipped;
      if (pass) stale.push_back(c.id);
      continue;
    }
    if (pass) {
      ++passed;
      continue;
    }
    ++failed;
    std::printf("FAIL %s (%s)%s\n--- expected\n%s--- got\n%s\n", c.id.c_str(), c.name.c_str(),
                c.error ? " [must be refused]" : "", expected.c_str(), got.c_str());
  }
  for (const std::string& id : stale) {
    std::printf("note: skipped case %s passes now; review its skip entry\n", id.c_str());
  }
  for (const auto& [id, reason] : skips) {
    bool known = false;
    for (const Case& c : cases) known = known || c.id == id;
    if (!known) std::printf("note: skip entry %s names no case\n", id.c_str());
  }
  std::printf("yaml-test-suite: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
  return failed == 0 ? 0 : 1;
}

// Parses `text` to its end: it must end in a stream end or a refusal within a bounded number
// of events (each event consumes input or closes a collection), and decoding it must return.
bool Survives(const std::string& text) {
  qx::conftree::yaml::Parser parser(text);
  qx::conftree::yaml::Event event;
  const size_t limit = 4 * text.size() + 16;
  size_t count = 0;
  while (parser.Next(event) && event.type != qx::conftree::yaml::EventType::kStreamEnd &&
         count <= limit) {
    ++count;
  }
  if (count > limit) return false;
  if (!parser.problem().failed() && event.type != qx::conftree::yaml::EventType::kStreamEnd) {
    return false;
  }
  (void)qx::conftree::yaml::Decode(text);
  return true;
}

// Every input cut at every byte offset, and every input with each byte replaced by characters
// that change the structure, must parse and decode without a crash, a hang or a stream that
// neither ends nor fails (the sanitizers watch the rest).
int RunHostile(const fs::path& dir) {
  std::vector<Case> cases;
  if (!ReadIndex(dir, &cases) || cases.empty()) {
    std::fprintf(stderr, "yaml-test-suite: no cases at %s\n", dir.c_str());
    return 1;
  }
  static constexpr char kReplacements[] = {'\t', ':', '[', '{',  '"',  '\'',  '-',
                                           '&',  '*', '!', '\n', '\\', '\xFF'};
  int passed = 0;
  int failed = 0;
  for (const Case& c : cases) {
    std::string input;
    if (!ReadFile(dir / c.id / "in.yaml", &input)) {
      ++failed;
      continue;
    }
    bool case_ok = true;
    for (size_t n = 0; n <= input.size() && case_ok; ++n) {
      if (!Survives(input.substr(0, n))) {
        std::printf("FAIL %s cut at %zu\n", c.id.c_str(), n);
        case_ok = false;
      }
    }
    for (size_t i = 0; i < input.size() && case_ok; ++i) {
      for (char r : kReplacements) {
        std::string mutated = input;
        mutated[i] = r;
        if (!Survives(mutated)) {
          std::printf("FAIL %s with byte %zu replaced\n", c.id.c_str(), i);
          case_ok = false;
          break;
        }
      }
    }
    case_ok ? ++passed : ++failed;
  }
  std::printf("yaml-test-suite hostile: %d passed, %d failed, 0 skipped\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hostile") return RunHostile(argv[2]);
  if (argc == 3) return RunSuite(argv[1], argv[2]);
  std::fprintf(stderr, "usage: yaml_suite CORPUS_DIR SKIP_LIST | --hostile CORPUS_DIR\n");
  return 2;
}
