// The table of fuzz targets: every reader of text or bytes from outside the
// program, with its seeds and its round trip where it has one.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "core/chess/position.h"
#include "core/config/config_text.h"
#include "core/config/time_control.h"
#include "core/engine/cecp.h"
#include "core/engine/session.h"
#include "core/engine/uci.h"
#include "core/events/reader.h"
#include "core/events/replay.h"
#include "core/events/run_dir.h"
#include "core/openings/epd.h"
#include "core/openings/pgnbook.h"
#include "core/openings/polyglot.h"
#include "fuzz/fuzz_target.h"
#include "gui/lifecycle/reader.h"
#include "gui/lifecycle/records.h"

namespace thandrosil::fuzz {

std::filesystem::path Scratch::write(std::string_view name, std::string_view bytes) const {
  std::filesystem::path path = folder_ / name;
  // A new file each time: rewriting one in place makes some file systems
  // flush it on close (ext4 does so to protect replaced data), which costs
  // milliseconds an input.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\{:03o}", c);  // three octal digits: a following digit cannot join them
    }
  }
  return out;
}

namespace {

Verdict accepted() { return {true, std::nullopt}; }
Verdict refused() { return {false, std::nullopt}; }
Verdict broken(std::string what) { return {false, std::move(what)}; }

// Standard error pointed at the null device while a reader that warns there
// runs, so a long run's log stays readable. The driver's crash report names
// the input, which can be replayed with warnings shown.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    if (FILE* null = std::freopen("/dev/null", "w", stderr)) (void)null;
  }
  ~QuietStandardError() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};

bool quiet_readers() { return std::getenv("THANDROSIL_FUZZ_VERBOSE") == nullptr; }

// ---------------------------------------------------------------------------
// Configuration

Verdict fuzz_toml_config(std::string_view input, const Scratch&) {
  auto config = load_config_text(input);
  if (!config) return refused();
  auto saved = save_config_text(*config);
  if (!saved) return broken("a configuration read from TOML does not save: " + saved.error().to_string());
  auto again = load_config_text(*saved);
  if (!again) return broken("the saved configuration does not read back: " + again.error().to_string());
  if (!(*again == *config)) return broken("the saved configuration reads back different:\n" + *saved);
  return accepted();
}

Verdict fuzz_json_config(std::string_view input, const Scratch&) {
  auto config = parse_config_json(input);
  if (!config) return refused();
  auto saved = serialize_config_json(*config);
  if (!saved) return broken("a configuration read from JSON does not serialise: " + saved.error().to_string());
  auto again = parse_config_json(*saved);
  if (!again) return broken("the serialised configuration does not read back: " + again.error().payload_text());
  if (!(*again == *config)) return broken("the serialised configuration reads back different:\n" + *saved);
  return accepted();
}

// ---------------------------------------------------------------------------
// Event log

Verdict fuzz_event_line(std::string_view input, const Scratch&) {
  auto record = read_logged_event(input);
  if (!record) return refused();
  std::string line;
  if (auto r = serialize_logged_event(*record, line); !r) return broken("a record read does not serialise: " + r.error().to_string());
  auto again = read_logged_event(line);
  if (!again) return broken("the serialised record does not read back: " + again.error().payload_text() + "\n" + line);
  if (!(*again == *record)) return broken("the serialised record reads back different:\n" + line);
  std::string second;
  if (auto r = serialize_logged_event(*again, second); !r || second != line) {
    return broken("the record serialises differently the second time:\n" + line + "\n" + second);
  }
  return accepted();
}

Verdict fuzz_replay(std::string_view input, const Scratch& scratch) {
  scratch.write("events.jsonl", input);
  std::optional<QuietStandardError> quiet;
  if (quiet_readers()) quiet.emplace();
  auto records = replay_event_log(scratch.folder());
  auto state = read_event_log_state(scratch.folder());
  // Record by record: the same records, or the same error.
  std::uint64_t handed = 0;
  std::optional<std::string> stream_error;
  auto replay = EventLogReplay::open(scratch.folder());
  while (replay) {
    auto next = replay->next();
    if (!next) {
      stream_error = next.error().to_string();
      break;
    }
    if (!*next) break;
    if (records && (handed >= records->size() || !(**next == (*records)[handed]))) {
      return broken(fmt::format("record {} of the record by record replay differs", handed));
    }
    ++handed;
  }
  quiet.reset();
  if (!replay) return broken("a log file written a moment ago does not open: " + replay.error().to_string());
  if (!state) return broken("the state of a readable log file fails: " + state.error().to_string());
  if (records && (stream_error || handed != records->size())) return broken("the record by record replay ends early");
  if (!records && stream_error != records.error().to_string()) {
    return broken("the record by record replay ends with another error: " + stream_error.value_or("none"));
  }
  return records ? accepted() : refused();
}

// ---------------------------------------------------------------------------
// Chess texts

Verdict fuzz_fen(std::string_view input, const Scratch&) {
  bool any = false;
  for (bool chess960 : {false, true}) {
    if (auto position = parse_fen(input, chess960)) {
      any = true;
      const std::string fen = format_fen(*position);
      auto again = parse_fen(fen, chess960);
      if (!again) return broken("a written FEN does not read back: " + fen);
      if (format_fen(*again) != fen) return broken("a written FEN reads back as another: " + fen + " / " + format_fen(*again));
      if (!chess::same_position(position->board, again->board)) return broken("a written FEN names another position: " + fen);
    }
    if (auto board = chess::Board::from_fen(input, chess960)) {
      const std::string fen = board->to_fen(chess960);
      auto again = chess::Board::from_fen(fen, chess960);
      if (!again) return broken("a stored FEN does not read back: " + fen);
      if (again->to_fen(chess960) != fen) return broken("a stored FEN reads back as another: " + fen);
    }
  }
  return any ? accepted() : refused();
}

// The first line of a move input: its position (the start when the line is no FEN).
Position position_of_first_line(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view fen = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (auto position = parse_fen(fen, false)) return std::move(*position);
  if (auto position = parse_fen(fen, true)) return std::move(*position);
  return create_start_position();
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(" \t\n\r", at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

Verdict fuzz_san(std::string_view input, const Scratch&) {
  Position position = position_of_first_line(input);
  bool any = false;
  for (std::string_view word : words_of(input)) {
    if (auto move = chess::parse_san(position.board, word)) {
      const std::string san = chess::move_to_san(position.board, *move);
      auto again = chess::parse_san(position.board, san);
      if (!again || !(*again == *move)) return broken(fmt::format("SAN '{}' of move '{}' does not read back as it", san, word));
      play_move(position, *move);
      any = true;
    } else if (play_move_text(position, word)) {
      any = true;
    }
  }
  return any ? accepted() : refused();
}

Verdict fuzz_uci(std::string_view input, const Scratch&) {
  Position position = position_of_first_line(input);
  bool any = false;
  for (std::string_view word : words_of(input)) {
    auto move = parse_uci_move(position, word);
    if (!move) continue;
    const std::string uci = format_uci_move(position, *move);
    auto again = parse_uci_move(position, uci);
    if (!again || !(*again == *move)) return broken(fmt::format("UCI '{}' of move '{}' does not read back as it", uci, word));
    play_move(position, *move);
    any = true;
  }
  return any ? accepted() : refused();
}

// ---------------------------------------------------------------------------
// Opening files and books

// Every line an opening reader hands over must be playable by a game.
std::optional<std::string> unplayable(const std::vector<OpeningEntry>& entries) {
  for (const OpeningEntry& entry : entries) {
    Position position = create_start_position();
    if (entry.start_fen) {
      auto start = parse_fen(*entry.start_fen, entry.chess960);
      if (!start) return "an opening's start position does not read: " + *entry.start_fen;
      position = std::move(*start);
    }
    for (const std::string& uci : entry.moves) {
      auto move = parse_uci_move(position, uci);
      if (!move) return "an opening's move is not legal: " + uci;
      play_move(position, *move);
    }
  }
  return std::nullopt;
}

Verdict fuzz_epd(std::string_view input, const Scratch& scratch) {
  auto entries = read_epd_openings(scratch.write("openings.epd", input));
  if (!entries) return refused();
  if (auto fault = unplayable(*entries)) return broken(*fault);
  return accepted();
}

Verdict fuzz_pgn_book(std::string_view input, const Scratch& scratch) {
  const std::filesystem::path path = scratch.write("book.pgn", input);
  auto all = read_pgn_book(path, 0);
  auto first = read_pgn_book(path, 3);
  if (!all) return refused();
  // A ply limit reads less of each game, so it fails no book the whole reads.
  if (!first) return broken("a book read whole fails with a ply limit: " + first.error().to_string());
  if (auto fault = unplayable(*all)) return broken(*fault);
  return accepted();
}

Verdict fuzz_polyglot(std::string_view input, const Scratch& scratch) {
  auto book = read_polyglot_book(scratch.write("book.bin", input));
  if (!book) return refused();
  ChaCha12 rng(input.size());
  Position start = create_start_position();
  if (auto move = pick_book_move(*book, start, rng)) {
    if (!parse_uci_move(start, *move)) return broken("a book move is not legal: " + *move);
  }
  auto lines = expand_polyglot_lines(*book, 6, 7);
  if (!lines) return refused();
  if (auto fault = unplayable(*lines)) return broken(*fault);
  return accepted();
}

// ---------------------------------------------------------------------------
// Engine output and time controls

Verdict fuzz_engine_output(std::string_view input, const Scratch&) {
  UciSearchReport uci;
  EvalInfo cecp;
  bool any = false;
  std::size_t at = 0;
  while (at <= input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(at, end - at);
    at = end + 1;
    auto after = [&](std::string_view head) -> std::optional<std::string_view> {
      if (line.substr(0, head.size()) != head) return std::nullopt;
      return line.substr(head.size());
    };
    if (auto rest = after("option name ")) {
      any |= parse_uci_option_line(*rest).has_value();
    } else if (auto info = after("info ")) {
      update_uci_search_report(uci, *info);
      any = true;
    } else if (auto features = after("feature ")) {
      for (const CecpFeature& feature : parse_cecp_features(*features)) {
        any = true;
        if (feature.first == "option") (void)parse_cecp_option_feature(feature.second);
      }
    } else {
      any |= update_cecp_search_report(cecp, line);
    }
    for (std::string_view word : words_of(line)) {
      (void)parse_engine_number<std::uint32_t>(word);
      (void)parse_engine_number<std::int64_t>(word);
    }
  }
  return any ? accepted() : refused();
}

Verdict fuzz_time_control(std::string_view input, const Scratch&) {
  return parse_time_control(input) ? accepted() : refused();
}

Verdict fuzz_lock_pid(std::string_view input, const Scratch&) {
  return parse_lock_pid(input) ? accepted() : refused();
}

// ---------------------------------------------------------------------------
// The desktop program's lifecycle store

Verdict fuzz_lifecycle(std::string_view input, const Scratch&) {
  auto data = lifecycle::parse_lifecycle_data(input);
  if (!data) return refused();
  for (const std::string& text : {lifecycle::write_lifecycle_data_pretty(*data), lifecycle::write_lifecycle_data(*data)}) {
    auto again = lifecycle::parse_lifecycle_data(text);
    if (!again) return broken("the written document does not read back: " + again.error() + "\n" + text);
    if (!(*again == *data)) return broken("the written document reads back different:\n" + text);
  }
  return accepted();
}

}  // namespace

// Counts for scripts/check: together about a minute on two cores of the
// sanitizer build. A long run by hand passes --count.
const std::vector<FuzzTarget>& fuzz_targets() {
  static const std::vector<FuzzTarget> targets = {
      {"toml_config", {"tests/config/data/*.toml"}, 3000, fuzz_toml_config,
       {"[[engine]]", "[draw]", "\"\"\"", "'''", "rounds = ", "1979-05-27T07:32:00Z", "[", "]]"}},
      {"json_config", {"tests/config/data/*.json"}, 2000, fuzz_json_config,
       {"\"engine\":", "\"rounds\":", "\"output\":", "[]", "{}"}},
      {"event_line", {"tests/fuzz/seeds/event_line"}, 20000, fuzz_event_line,
       {"\"seq\":", "\"type\":", "\"game_ended\"", "\"move_played\"", "\"standings\":"}},
      {"replay", {"tests/fuzz/seeds/replay"}, 3000, fuzz_replay,
       {"{\"seq\":0,", "\"type\":\"tournament_finished\"", "tournament_finished"}},
      {"fen", {"tests/fuzz/seeds/fen"}, 30000, fuzz_fen,
       {"KQkq", "HAha", "/8", "w", "b", "e3", "- 0 1", "k", "K", "p", "P"}},
      {"san", {"tests/fuzz/seeds/san"}, 20000, fuzz_san,
       {"O-O", "O-O-O", "0-0", "=Q", "x", "+", "#", "!", "?", "Nbd7", "e8=N"}},
      {"uci", {"tests/fuzz/seeds/uci"}, 20000, fuzz_uci,
       {"e1g1", "e1h1", "e7e8q", "0000", "a7a8n", "h1g1"}},
      {"epd", {"tests/fuzz/seeds/epd"}, 4000, fuzz_epd,
       {"hmvc ", "fmvn ", "c0 ", "; ", "# ", " w ", " KQkq "}},
      {"pgn_book", {"tests/fuzz/seeds/pgn_book"}, 4000, fuzz_pgn_book,
       {"[Event \"", "{", "}", "(", ")", "$1", "1-0", "*", "1.", "...", "O-O"}},
      {"polyglot", {"tests/fuzz/seeds/polyglot"}, 1500, fuzz_polyglot,
       {}},
      {"engine_output", {"tests/fuzz/seeds/engine_output"}, 20000, fuzz_engine_output,
       {"info ", "score cp ", "score mate ", "pv ", "multipv ", "option name ", " type spin", " default ", " var ", "feature ", "=\"", " -spin "}},
      {"time_control", {"tests/fuzz/seeds/time_control"}, 30000, fuzz_time_control,
       {"/", "+", ":", "inf", "infinite", "."}},
      {"lock_pid", {"tests/fuzz/seeds/lock_pid"}, 20000, fuzz_lock_pid,
       {}},
      {"lifecycle", {"tests/fuzz/seeds/lifecycle"}, 20000, fuzz_lifecycle,
       {"\"presets\":", "\"history\":", "\"draft\":", "\"version\":", "null", "[[[[", "]]]]", "{\"", "\\ud800", "1e400", "-0"}},
  };
  return targets;
}

}  // namespace thandrosil::fuzz
