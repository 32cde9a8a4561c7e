// A bounded mutation loop over configuration texts. Seeds are real
// configurations holding non-ASCII strings; each input is a seed under a few
// byte edits, splices and truncations. Under the sanitizer build any undefined
// behaviour stops the program. Beyond that, every input must either read or
// fail with a positioned report, and whatever reads must survive writing and
// reading again unchanged in both forms.
//
// THANDROSIL_FUZZ_COUNT sets the number of inputs per form (a small default
// runs with the other tests; pass a large one by hand), THANDROSIL_FUZZ_SEED
// the generator's seed. A failing input is printed as a C string, ready to
// become a regression case.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config_support.h"
#include "core/base/utf8.h"
#include "core/config/config_text.h"
#include "core/config/toml_guard.h"

namespace thandrosil {
namespace {

using testing_config::data_file;

std::uint64_t from_environment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

// The input as a C string literal.
std::string c_literal(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += fmt::format("\\x{:02x}\"\"", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class Mutator {
 public:
  Mutator(std::vector<std::string> seeds, std::uint64_t seed) : seeds_(std::move(seeds)), random_(seed) {}

  std::string next() {
    std::string text = seeds_[below(seeds_.size())];
    for (std::size_t edits = 1 + below(4); edits > 0; --edits) mutate(text);
    return text;
  }

 private:
  std::size_t below(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_); }

  // Pieces that matter to TOML and JSON lexers, non-ASCII characters of
  // every length (white space and not), and bytes that are not UTF-8.
  std::string_view piece() {
    static constexpr std::string_view kPieces[] = {
        "\"", "'", "\"\"\"", "'''", "\\", "\\\n", "\n", "\r\n", "#", "=", "[", "]", "[[", "{", "}", ",", ".", " ", "\t",
        "+", "-", "0x1F", "1979-05-27", "4.5", "inf", "nan", "true", "é", "\xC2\xA0", "«»", "—", "\xE3\x80\x80",
        "\xE2\x80\x83", "🏆", "\xEF\xBB\xBF", "\xEF\xBC\xA1", "\xff", "\xc3", "\xed\xa0\x80", "`", "\\u00E9",
        "\\U0001F3C6", std::string_view("\0", 1), "null", "9223372036854775808", "e5",
        // Quoted non-ASCII text, to land right after bare values.
        "\"é\"", "'é'", "\"«»\"", "\"\xC2\xA0\"", "'🏆'"};
    return kPieces[below(std::size(kPieces))];
  }

  void mutate(std::string& text) {
    const std::size_t at = below(text.size() + 1);
    switch (below(7)) {
      case 0:  // replace a byte by any byte
        if (at < text.size()) text[at] = static_cast<char>(below(256));
        break;
      case 1:  // insert a piece
        text.insert(at, piece());
        break;
      case 2:  // replace a stretch by a piece
        text.replace(at, below(4), piece());
        break;
      case 3:  // delete a stretch
        text.erase(at, below(8));
        break;
      case 4: {  // splice in a stretch of a seed
        const std::string& other = seeds_[below(seeds_.size())];
        const std::size_t from = below(other.size() + 1);
        text.insert(at, other.substr(from, below(64)));
        break;
      }
      case 5: {  // append a piece to a line, which mostly ends in a value
        const std::size_t end = text.find('\n', at);
        text.insert(end == std::string::npos ? text.size() : end, piece());
        break;
      }
      default:  // truncate
        text.resize(at);
        break;
    }
  }

  std::vector<std::string> seeds_;
  std::mt19937_64 random_;
};

std::vector<std::string> toml_seeds() {
  return {data_file("full.toml"),
          data_file("swiss.toml"),
          data_file("gauntlet.toml"),
          "event = \"Herbstturnier «Zürich» — 2024 🏆\"\nsite = 'Café Ørsted'\nrounds = 4\n"
          "[[engine]]\nname = \"Ωmega\"\ncmd = \"/usr/games/stockfish\"\n"
          "env = { 'LANG' = \"de_DE.UTF-8\", \"Ä\" = 'ö' }\noption.\"Größe\" = 'groß'\n",
          "site = \"\"\"Lab \\\n   «3»\n — Zürich\"\"\"\nevent = '''\nMünchen '' Élan'''\n# Kommentar é\n",
          "rounds = 4\nseed = 0x1F\nswiss-bye = 4.5\nsite = 1979-05-27\nevent = +1\nrepeat = true\n"
          "[sprt]\nelo0 = -1.5e3\nelo1 = inf\n"};
}

std::vector<std::string> json_seeds() {
  return {data_file("full.json"), data_file("default.json"),
          "{\"event\": \"Herbstturnier «Zürich» — 2024 🏆\", \"rounds\": 4, \"engine\": [{\"name\": \"Ωmega\", "
          "\"cmd\": \"sf\", \"option\": {\"Größe\": \"groß\", \"Hash\": 64}}], \"swiss-bye\": 0.5}"};
}

bool guarded_text_is_ascii(std::string_view text) {
  for (char c : config_text::guard_toml(text).text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte != 0xff) return false;
  }
  return true;
}

// What must hold for one TOML input; empty when it does.
std::string check_toml(const std::string& text) {
  if (!guarded_text_is_ascii(text)) return "the guarded text holds a non-ASCII character";
  auto config = load_config_text(text);
  if (!config) {
    const std::string report = config.error().to_string();
    if (!report.starts_with("config error: TOML parse error at line ")) return "unpositioned report: " + report;
    if (!is_valid_utf8(report)) return "the report is not valid UTF-8";
    return {};
  }
  auto saved = save_config_text(*config);
  if (!saved) return "a configuration that read cannot be written: " + saved.error().to_string();
  auto again = load_config_text(*saved);
  if (!again) return "the written text does not read: " + again.error().to_string();
  if (!(*again == *config)) return "the written text reads as another configuration";
  auto json = serialize_config_json(*config);
  if (!json) return "no JSON form: " + json.error().to_string();
  // A backtick in a value that the source never held is a placeholder the guard failed to undo.
  if (text.find_first_of("`\\") == std::string::npos && json->find('`') != std::string::npos) {
    return "a placeholder reached a value";
  }
  auto from_json = parse_config_json(*json);
  if (!from_json) return "the JSON form does not read: " + from_json.error().payload_text();
  if (!(*from_json == *config)) return "the JSON form reads as another configuration";
  return {};
}

std::string check_json(const std::string& text) {
  auto config = parse_config_json(text);
  if (!config) return {};
  auto json = serialize_config_json(*config);
  if (!json) return "a configuration that read cannot be written: " + json.error().to_string();
  auto again = parse_config_json(*json);
  if (!again) return "the written form does not read: " + again.error().payload_text();
  if (!(*again == *config)) return "the written form reads as another configuration";
  auto saved = save_config_text(*config);
  if (!saved) return "no TOML form: " + saved.error().to_string();
  auto from_toml = load_config_text(*saved);
  if (!from_toml) return "the TOML form does not read: " + from_toml.error().to_string();
  if (!(*from_toml == *config)) return "the TOML form reads as another configuration";
  return {};
}

template <typename Check>
void run_mutations(std::vector<std::string> seeds, Check check) {
  const std::uint64_t count = from_environment("THANDROSIL_FUZZ_COUNT", 1000);
  const std::uint64_t seed = from_environment("THANDROSIL_FUZZ_SEED", 13);
  for (const std::string& text : seeds) ASSERT_EQ(check(text), "") << c_literal(text);
  Mutator mutator(std::move(seeds), seed);
  int failures = 0;
  for (std::uint64_t n = 0; n < count && failures < 5; ++n) {
    const std::string text = mutator.next();
    const std::string problem = check(text);
    if (problem.empty()) continue;
    ADD_FAILURE() << "input " << n << ": " << problem << "\n" << c_literal(text);
    ++failures;
  }
}

TEST(ConfigTextFuzzTest, MutatedTomlReadsOrFailsWithAReport) { run_mutations(toml_seeds(), check_toml); }

TEST(ConfigTextFuzzTest, MutatedJsonReadsOrFails) { run_mutations(json_seeds(), check_json); }

}  // namespace
}  // namespace thandrosil
