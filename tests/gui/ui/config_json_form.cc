// The configuration's JSON form as the native side writes it, for the
// interface's tests: reads a configuration from standard input, as TOML
// ("config_json_form toml") or in the JSON form ("config_json_form json"),
// and prints its JSON form (all 38 keys, members sorted by name) on one line.
// A configuration the reader refuses prints the reader's text on standard
// error and exits with 1; a wrong call exits with 2.
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/config/config_text.h"

int main(int argc, char** argv) {
  const std::string_view form = argc == 2 ? argv[1] : "";
  if (form != "toml" && form != "json") {
    std::cerr << "usage: config_json_form toml|json < configuration\n";
    return 2;
  }
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto config = form == "toml" ? thandrosil::load_config_text(input) : thandrosil::parse_config_json(input);
  if (!config) {
    std::cerr << config.error().to_string() << "\n";
    return 1;
  }
  auto json = thandrosil::serialize_config_json(*config);
  if (!json) {
    std::cerr << json.error().to_string() << "\n";
    return 1;
  }
  std::cout << *json << "\n";
  return 0;
}
