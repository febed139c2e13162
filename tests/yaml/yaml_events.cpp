// yaml_events FILE: prints the event stream of a YAML file in the YAML Test Suite's notation,
// one event per line; on a refused input the events read so far, then "ERROR: <message>", and
// exit status 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "framework/lib/conftree/yaml/event_text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: yaml_events FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "yaml_events: cannot open %s\n", argv[1]);
    return 2;
  }
  std::ostringstream data;
  data << in.rdbuf();
  bool ok = false;
  const std::string text = qx::conftree::yaml::EventStream(data.str(), &ok);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return ok ? 0 : 1;
}
