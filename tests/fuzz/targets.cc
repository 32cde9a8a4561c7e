// The table of fuzz targets: every reader of text or bytes from outside the
// program, with its seeds and its round trip where it has one.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "core/base/utf8.h"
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
#include "gui/bridge/frames.h"
#include "gui/broadcast/routes.h"
#include "gui/broadcast/shared.h"
#include "gui/commands/args.h"
#include "gui/internet/connector.h"
#include "gui/internet/connector_process.h"
#include "gui/lifecycle/reader.h"
#include "gui/lifecycle/records.h"
#include "gui/main/protocol.h"

namespace thandrosil::fuzz {

// The stream is a local, so it is flushed and closed before the caller gets the path back, and a
// reader that opens the file next sees the whole input. Passing the same name again replaces the
// previous input, so a folder holds one file for each name used.
std::filesystem::path Scratch::write(std::string_view name, std::string_view bytes) const {
  std::filesystem::path path = folder_ / name;
  // A new file each time: rewriting one in place makes some file systems
  // flush it on close (ext4 does so to protect replaced data), which costs
  // milliseconds an input.
  std::error_code ec;
  // The error-code form does not throw, and a name not there yet, as on the first input, is no
  // error for it.
  std::filesystem::remove(path, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Each byte takes exactly one of four branches, so the text can be pasted into a string literal to
// rebuild the input. The four bytes a, quote, newline, 0xFF come out as a, \", \n, \377. The loop
// variable is unsigned: as a signed char, 0xFF would be -1 and print as a negative number instead
// of 377.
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

// The three outcomes of a run. Refusing an input is a normal result that only keeps it out of the
// driver's pool; a text in the second member is what fails the test, and the driver looks at it
// before the accepted flag.
Verdict accepted() { return {true, std::nullopt}; }
Verdict refused() { return {false, std::nullopt}; }
Verdict broken(std::string what) { return {false, std::move(what)}; }

// Standard error pointed at the null device while a reader that warns there
// runs, so a long run's log stays readable. The driver's crash report names
// the input, which can be replayed with warnings shown.
class QuietStandardError {
 public:
  // The duplicate has to be taken first: freopen closes the descriptor behind stderr, and after
  // that nothing would be left to restore.
  QuietStandardError() : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    if (FILE* null = std::freopen("/dev/null", "w", stderr)) (void)null;
  }
  ~QuietStandardError() {
    // Flushing before the switch sends text still in the buffer to the null device; done after
    // dup2 it would appear on the real standard error. The saved duplicate is closed last, since
    // otherwise each input of a run would use up one more descriptor.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // A copy would hold the same descriptor number, and the second destructor would restore from a
  // number already closed or reused.
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};

// Only the variable's presence counts: set to an empty text it still turns the warnings on.
bool quiet_readers() { return std::getenv("THANDROSIL_FUZZ_VERBOSE") == nullptr; }

// ---------------------------------------------------------------------------
// Configuration

Verdict fuzz_toml_config(std::string_view input, const Scratch&) {
  auto config = load_config_text(input);
  if (!config) return refused();
  // Past this point nothing may be refused any more. A configuration the loader took has to save,
  // and its saved text has to load, so a failure of either is a broken property and not a bad
  // input.
  auto saved = save_config_text(*config);
  if (!saved) return broken("a configuration read from TOML does not save: " + saved.error().to_string());
  auto again = load_config_text(*saved);
  if (!again) return broken("the saved configuration does not read back: " + again.error().to_string());
  // Values are compared, not texts, because the input may lay out the same configuration
  // differently from the writer.
  if (!(*again == *config)) return broken("the saved configuration reads back different:\n" + *saved);
  return accepted();
}

// The same trip as fuzz_toml_config, through the JSON pair. An error of parse_config_json is a
// refusal on the input but a broken property on text that serialize_config_json wrote.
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
  if (auto r = serialize_logged_event(*record, line); !r)
    return broken("a record read does not serialise: " + r.error().to_string());
  auto again = read_logged_event(line);
  if (!again) return broken("the serialised record does not read back: " + again.error().payload_text() + "\n" + line);
  if (!(*again == *record)) return broken("the serialised record reads back different:\n" + line);
  // Equal records do not prove equal text, so the record read back is written once more. The first
  // written line must be a fixed point: input to record to line to record must give that same line
  // again. The input itself is free to differ from it.
  std::string second;
  if (auto r = serialize_logged_event(*again, second); !r || second != line) {
    return broken("the record serialises differently the second time:\n" + line + "\n" + second);
  }
  return accepted();
}

// One file is read three ways: whole, as a state summary, and record by record. The whole read is
// the reference, and the stream has to agree with it both when it succeeds and when it fails.
Verdict fuzz_replay(std::string_view input, const Scratch& scratch) {
  scratch.write("events.jsonl", input);
  // Held in an optional so that it can end before the function does. A return from inside the loop
  // restores standard error too, through the destructor.
  std::optional<QuietStandardError> quiet;
  if (quiet_readers()) quiet.emplace();
  auto records = replay_event_log(scratch.folder());
  auto state = read_event_log_state(scratch.folder());
  // Record by record: the same records, or the same error.
  std::uint64_t handed = 0;
  std::optional<std::string> stream_error;
  auto replay = EventLogReplay::open(scratch.folder());
  // A replay that did not open skips the loop and is reported below. Each step has three outcomes:
  // an error, whose text is kept for the comparison, an empty optional at the end of the log, or a
  // record.
  while (replay) {
    auto next = replay->next();
    if (!next) {
      stream_error = next.error().to_string();
      break;
    }
    if (!*next) break;
    // The count is tested before it is used as an index. If the whole read gave 3 records and the
    // stream hands over a fourth, handed is 3, 3 >= 3 holds, and the verdict is broken without
    // reading past the vector. When the whole read failed there are no records to compare with,
    // and only the final error is checked.
    if (records && (handed >= records->size() || !(**next == (*records)[handed]))) {
      return broken(fmt::format("record {} of the record by record replay differs", handed));
    }
    ++handed;
  }
  quiet.reset();
  if (!replay) return broken("a log file written a moment ago does not open: " + replay.error().to_string());
  // Required even when the records themselves do not read: a damaged log may make the replay fail,
  // but not the state.
  if (!state) return broken("the state of a readable log file fails: " + state.error().to_string());
  if (records && (stream_error || handed != records->size())) return broken("the record by record replay ends early");
  // An empty optional equals no string, so a stream that ended without an error where the whole
  // read failed is caught here too, and shows as "none" in the message.
  if (!records && stream_error != records.error().to_string()) {
    return broken("the record by record replay ends with another error: " + stream_error.value_or("none"));
  }
  return records ? accepted() : refused();
}

// ---------------------------------------------------------------------------
// Chess texts

Verdict fuzz_fen(std::string_view input, const Scratch&) {
  // Each input is tried with the chess960 flag off and on, and in each mode by two readers,
  // parse_fen and Board::from_fen. Either mode is enough to accept it, but only parse_fen decides
  // that; the board reader is just checked for its own round trip.
  bool any = false;
  for (bool chess960 : {false, true}) {
    if (auto position = parse_fen(input, chess960)) {
      any = true;
      const std::string fen = format_fen(*position);
      auto again = parse_fen(fen, chess960);
      if (!again) return broken("a written FEN does not read back: " + fen);
      // The written text is compared with its own second writing, not with the input, which may
      // spell the same position another way. The board comparison that follows catches a
      // difference that both writings would hide.
      if (format_fen(*again) != fen)
        return broken("a written FEN reads back as another: " + fen + " / " + format_fen(*again));
      if (!chess::same_position(position->board, again->board))
        return broken("a written FEN names another position: " + fen);
    }
    if (auto board = chess::Board::from_fen(input, chess960)) {
      // The flag goes to the writer as well as to both reads, so that the text is read back in the
      // mode it was written for.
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
  // The caller's view is cut down to what follows the first newline, even when the first line
  // turns out to be no FEN. Without a newline the whole text is the first line and the rest must
  // be set empty by hand: npos + 1 wraps to 0, and substr(0) would hand the same text back as
  // moves.
  std::size_t end = rest.find('\n');
  std::string_view fen = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  // The order matters for a text that both modes read: the standard reading wins, and the chess960
  // one is tried only after it fails.
  if (auto position = parse_fen(fen, false)) return std::move(*position);
  if (auto position = parse_fen(fen, true)) return std::move(*position);
  return create_start_position();
}

// The words are views into the text and must not outlive it. Separators in a row make no empty
// words: in "e4  e5" with two spaces, the first pass takes 0..2, the second finds a separator at 3
// where it starts and adds nothing, and the third takes "e5" up to the end.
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
  // The call also shortens input, so the loop below sees only the moves after the first line.
  Position position = position_of_first_line(input);
  bool any = false;
  for (std::string_view word : words_of(input)) {
    if (auto move = chess::parse_san(position.board, word)) {
      // SAN has a meaning only in the position it is written for, so the move is written and read
      // back before it is played. Each move played changes the position for the words after it; a
      // word that is no move there leaves it unchanged.
      const std::string san = chess::move_to_san(position.board, *move);
      auto again = chess::parse_san(position.board, san);
      if (!again || !(*again == *move))
        return broken(fmt::format("SAN '{}' of move '{}' does not read back as it", san, word));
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
    // Moves are compared, not texts, so the writer may choose another spelling than the word read.
    // As in fuzz_san, this has to come before play_move, because both calls depend on the
    // position.
    auto again = parse_uci_move(position, uci);
    if (!again || !(*again == *move))
      return broken(fmt::format("UCI '{}' of move '{}' does not read back as it", uci, word));
    play_move(position, *move);
    any = true;
  }
  return any ? accepted() : refused();
}

// ---------------------------------------------------------------------------
// Opening files and books

// Every line an opening reader hands over must be playable by a game.
std::optional<std::string> unplayable(const std::vector<OpeningEntry>& entries) {
  // Plays each entry from its own start and returns the text of the first fault, or nothing when
  // all entries play through. A move is tested in the position left by the moves before it, so one
  // that is legal only at the start is still caught later in a line.
  for (const OpeningEntry& entry : entries) {
    Position position = create_start_position();
    if (entry.start_fen) {
      // The entry's own chess960 flag is passed on, so the start is read in the mode the opening
      // reader chose for it.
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
  // The refusal of a whole file is fine; once the reader returns entries, each of them has to
  // play.
  auto entries = read_epd_openings(scratch.write("openings.epd", input));
  if (!entries) return refused();
  if (auto fault = unplayable(*entries)) return broken(*fault);
  return accepted();
}

Verdict fuzz_pgn_book(std::string_view input, const Scratch& scratch) {
  const std::filesystem::path path = scratch.write("book.pgn", input);
  auto all = read_pgn_book(path, 0);
  // Only the whole read decides between refused and accepted. The opposite case, a book that fails
  // whole but reads with the limit, is allowed, since the fault may lie beyond the third ply.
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
  // Seeding from the input's size keeps the pick a function of the input alone, so a saved input
  // run again picks the same move.
  ChaCha12 rng(input.size());
  Position start = create_start_position();
  if (auto move = pick_book_move(*book, start, rng)) {
    if (!parse_uci_move(start, *move)) return broken("a book move is not legal: " + *move);
  }
  auto lines = expand_polyglot_lines(*book, 6, 7);
  // A book that reads but cannot be expanded into lines counts as refused, not broken. The single
  // pick above has been checked by then.
  if (!lines) return refused();
  if (auto fault = unplayable(*lines)) return broken(*fault);
  return accepted();
}

// ---------------------------------------------------------------------------
// Engine output and time controls

Verdict fuzz_engine_output(std::string_view input, const Scratch&) {
  // Both reports gather updates over all lines of one input, so a line is also tried on top of
  // what earlier lines left there. They start fresh with the next input.
  UciSearchReport uci;
  EvalInfo cecp;
  bool any = false;
  std::size_t at = 0;
  // The comparison includes the size so that an empty input, and the empty text after a final
  // newline, are each read as a line. For "a" and a newline, size 2, the lines are "a" at 0 and an
  // empty one at 2; then at becomes 3 and the loop ends.
  while (at <= input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(at, end - at);
    at = end + 1;
    auto after = [&](std::string_view head) -> std::optional<std::string_view> {
      // Taking the head with substr cuts at the line's end, so a line shorter than the head just
      // compares unequal.
      if (line.substr(0, head.size()) != head) return std::nullopt;
      return line.substr(head.size());
    };
    // The heads are tried in order and one branch runs per line; a line with none of the three
    // goes to the CECP search report. Any "info" line counts as accepted, whatever is in it,
    // because the update has no result to test here.
    if (auto rest = after("option name ")) {
      any |= parse_uci_option_line(*rest).has_value();
    } else if (auto info = after("info ")) {
      update_uci_search_report(uci, *info);
      any = true;
    } else if (auto features = after("feature ")) {
      for (const CecpFeature& feature : parse_cecp_features(*features)) {
        any = true;
        // The result is dropped on purpose of the test: an option text may be refused, it only
        // must not stop the process.
        if (feature.first == "option") (void)parse_cecp_option_feature(feature.second);
      }
    } else {
      any |= update_cecp_search_report(cecp, line);
    }
    // The number parsers get every word of every line, whichever branch took it, once as unsigned
    // 32 bits and once as signed 64 bits. Their results do not affect the verdict.
    for (std::string_view word : words_of(line)) {
      (void)parse_engine_number<std::uint32_t>(word);
      (void)parse_engine_number<std::int64_t>(word);
    }
  }
  return any ? accepted() : refused();
}

Verdict fuzz_time_control(std::string_view input, const Scratch&) {
  // There is no writer to check against here, so the only property is that the reader returns; the
  // same holds for fuzz_lock_pid.
  return parse_time_control(input) ? accepted() : refused();
}

Verdict fuzz_lock_pid(std::string_view input, const Scratch&) { return parse_lock_pid(input) ? accepted() : refused(); }

// ---------------------------------------------------------------------------
// The desktop program's lifecycle store

Verdict fuzz_lifecycle(std::string_view input, const Scratch&) {
  auto data = lifecycle::parse_lifecycle_data(input);
  if (!data) return refused();
  // The pretty and the compact form must both lead back to the same data. Each is compared with
  // the first reading, not with the other form.
  for (const std::string& text :
       {lifecycle::write_lifecycle_data_pretty(*data), lifecycle::write_lifecycle_data(*data)}) {
    auto again = lifecycle::parse_lifecycle_data(text);
    if (!again) return broken("the written document does not read back: " + again.error() + "\n" + text);
    if (!(*again == *data)) return broken("the written document reads back different:\n" + text);
  }
  return accepted();
}

// ---------------------------------------------------------------------------
// What the page sends: command calls, dialog requests, bridge frames and the
// arguments of a call

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// The window and the bridge take and refuse the same calls, with the same
// name and arguments.
Verdict fuzz_command_call(std::string_view input, const Scratch&) {
  auto call = window::read_command_call(input);
  bridge::Frame frame = bridge::read_frame(input);
  // On a text the window refuses, the bridge may still see another kind of frame, such as a ready
  // or a dialog one. What it must not see is a call, as one shell would then run what the other
  // turns down.
  if (!call) {
    if (!starts_with(call.error(), "invalid command call: "))
      return broken("a refusal without its prefix: " + call.error());
    if (frame.kind == bridge::Frame::Kind::Call)
      return broken("the bridge runs a call the window refuses: " + call.error());
    return refused();
  }
  if (frame.kind == bridge::Frame::Kind::Ready) return accepted();  // "ready": true outranks a call in a frame
  if (frame.kind != bridge::Frame::Kind::Call)
    return broken("the bridge refuses a call the window runs: " + frame.error);
  if (frame.cmd != call->name)
    return broken("the shells read different command names: " + frame.cmd + " / " + call->name);
  if (!(frame.args == call->payload.value)) return broken("the shells read different arguments");
  return accepted();
}

Verdict fuzz_dialog_request(std::string_view input, const Scratch&) {
  auto request = window::read_dialog_request(input);
  if (!request) {
    if (!starts_with(request.error(), "invalid dialog request: "))
      return broken("a refusal without its prefix: " + request.error());
    return refused();
  }
  // The two settings may each come from the page, but the reader has to refuse them together.
  if (request->folder && request->kind == window::DialogRequest::Kind::Save)
    return broken("a save dialog for a folder");
  // The answer the page gets back names the path exactly.
  const std::string answer = window::dialog_answer(request->start);
  // The request's own start path stands for the path chosen, which puts quotes, backslashes and
  // control characters from the input through the answer's escaping. Without a start path the
  // answer has to equal a default JSON value.
  auto again = json::parse(answer);
  if (!again || !(*again == (request->start ? json::Value::string(*request->start) : json::Value()))) {
    return broken("a dialog's answer does not read back as its path: " + answer);
  }
  return accepted();
}

// Every frame is answered with a text the page can read: valid UTF-8, one
// JSON object, its id the frame's own (null when none could be read).
Verdict fuzz_bridge_frame(std::string_view input, const Scratch&) {
  bridge::Frame frame = bridge::read_frame(input);
  // The id is kept as JSON text, not as a value, so it is parsed first; the parsed form is what
  // the answer's id is compared with further down.
  auto id = json::parse(frame.id);
  if (!id) return broken("a frame's id is no JSON text: " + frame.id);
  const std::string answer = frame.kind == bridge::Frame::Kind::Invalid
                                 ? bridge::answer_frame(frame.id, fail_text(frame.error))
                                 : bridge::answer_frame(frame.id, TextResult<std::string>(std::string("null")));
  if (!is_valid_utf8(answer)) return broken("an answer frame is not valid UTF-8: " + answer);
  auto read = json::parse(answer);
  if (!read || read->kind() != json::Value::Kind::Object) return broken("an answer frame is no JSON object: " + answer);
  const json::Value* echoed = nullptr;
  // The loop does not stop at the first match, so if the key appeared twice the last one would be
  // compared.
  for (const json::Member& m : read->as_object()) {
    if (m.key == "id") echoed = &m.value;
  }
  if (echoed == nullptr || !(*echoed == *id)) return broken("an answer frame carries another id: " + answer);
  // Invalid frames are sorted out only now, after their answer went through the same checks as any
  // other.
  if (frame.kind == bridge::Frame::Kind::Invalid) {
    if (!starts_with(frame.error, "invalid frame: ")) return broken("a refusal without its prefix: " + frame.error);
    return refused();
  }
  // The command's name comes straight from the input, so using it as an event name tests that the
  // event frame quotes it properly.
  if (frame.kind == bridge::Frame::Kind::Call && !json::parse(bridge::event_frame(frame.cmd, ""))) {
    return broken("an event frame named after a call is no JSON text");
  }
  return accepted();
}

// Each key read with every type the command table uses: a value or the one
// error text naming the key and the command.
Verdict fuzz_call_args(std::string_view input, const Scratch&) {
  auto value = json::parse(input);
  if (!value) return refused();
  const commands::CallPayload payload = commands::CallPayload::json(std::move(*value));
  const commands::ArgumentReader reader("fuzz", payload);
  bool any = false;
  // Only the first fault is kept and it is reported after the loops, so all readers still run on
  // an input that already broke the rule.
  std::optional<std::string> fault;
  for (std::string_view key : {"path", "game", "port", "args", "filters", "result", "availability", "chatEnabled"}) {
    // Made by the same function that words the errors, with an empty last part, so the test is
    // that an error begins with the fixed text for this key and command, whatever detail follows.
    const std::string prefix = commands::argument_error(key, "fuzz", "");
    // The parameter is generic because the readers return results of different types. With 8 keys
    // and 13 readers one input makes 104 checks, and a single success is enough to accept it.
    auto check = [&](const auto& result) {
      if (result) {
        any = true;
      } else if (!fault && !starts_with(result.error(), prefix)) {
        fault = "an argument error that does not name its key and command: " + result.error();
      }
    };
    check(reader.text(key));
    check(reader.truth(key));
    check(reader.u16(key));
    check(reader.u32(key));
    check(reader.u64(key));
    check(reader.texts(key));
    check(reader.result_kind(key));
    check(reader.availability(key));
    check(reader.filters(key));
    check(reader.value(key));
    check(reader.optional_text(key));
    check(reader.optional_truth(key));
    check(reader.optional_u64(key));
  }
  if (fault) return broken(*fault);
  return any ? accepted() : refused();
}

// ---------------------------------------------------------------------------
// What the Internet reaches: a spectator's chat post, and the connector's output

std::size_t code_points(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so C3 A9 counts as 1. That
  // equals the number of characters only in valid UTF-8, which the caller checks first.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Covers tab and line ends too, as they lie below 0x20. For the two-byte controls only an upper
// bound is tested: after C2 valid UTF-8 has 80..BF, so C2 85 is a control and C2 A0 is not. The
// length test keeps a C2 at the very end from reading past the text.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080..U+009F: C2 80 .. C2 9F
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

Verdict fuzz_chat_post(std::string_view input, const Scratch&) {
  // Built once, on the first input, and kept for the whole process, so posts accepted earlier are
  // still in the store when later ones arrive.
  static const std::shared_ptr<broadcast::BroadcastShared> shared = [] {
    auto made = std::make_shared<broadcast::BroadcastShared>();
    made->session = new_session();
    made->chat = broadcast::new_chat_store(true);
    made->fanout = std::make_shared<broadcast::FanOutChannel>();
    return made;
  }();
  // An address of its own for every post, so the rate limit refuses none.
  static std::atomic<std::uint64_t> posts{0};
  net::Request request;
  request.method = "POST";
  request.path = "/api/chat";
  request.headers = {{"content-type", "application/json"}};
  request.body = std::string(input);
  request.peer = net::IpAddress{fmt::format("198.51.100.{}", posts++), false};
  const net::Response answer = broadcast::post_chat(*shared, request);
  // These two statuses are the ordinary refusals. Any other status but 200 is a broken property,
  // and that includes a rate limit, which is why each post needs a peer of its own.
  if (answer.status == 400 || answer.status == 422) return refused();
  if (answer.status != 200) return broken(fmt::format("a post answered {}: {}", answer.status, answer.body));
  auto message = json::parse(answer.body);
  if (!message || message->kind() != json::Value::Kind::Object)
    return broken("an accepted post's answer is no JSON object: " + answer.body);
  for (const json::Member& m : message->as_object()) {
    if (m.key != "author" && m.key != "text") continue;
    if (m.value.kind() != json::Value::Kind::String) return broken("a message's " + m.key + " is not text");
    const std::string& text = m.value.as_string();
    const std::size_t limit = m.key == "author" ? broadcast::kNameLimit : broadcast::kTextLimit;
    // The order matters: the UTF-8 test comes before the count and the control scan, which both
    // rely on it. The limits are in characters, not bytes, so a name of two-byte letters may take
    // twice the limit in bytes.
    if (text.empty() || !is_valid_utf8(text) || code_points(text) > limit || has_control(text)) {
      return broken("a message's " + m.key + " is not cleaned: \"" + escaped(text) + "\"");
    }
  }
  return accepted();
}

Verdict fuzz_connector_line(std::string_view input, const Scratch&) {
  static const std::string suffix = internet::pinned_connector().domain_suffix;
  bool any = false;
  std::size_t at = 0;
  while (at <= input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(at, end - at);
    at = end + 1;
    auto address = internet::find_public_address(line, suffix);
    if (!address) continue;
    any = true;
    const std::string_view host = std::string_view(*address).substr(std::min<std::size_t>(address->size(), 8));
    // The address must stand in the line word for word, and its host must end in the suffix with
    // no path after it. The size test comes before the subtraction, which is unsigned and would
    // wrap for a host shorter than the suffix.
    if (!starts_with(*address, "https://") || line.find(*address) == std::string_view::npos ||
        host.size() < suffix.size() || host.substr(host.size() - suffix.size()) != suffix ||
        host.find('/') != std::string_view::npos) {
      return broken("a public address that is none: " + *address);
    }
    for (char c : host) {
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // can hold for bytes from 0x80 up.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != ':') {
        return broken("a public address with a stray character: " + *address);
      }
    }
  }
  return any ? accepted() : refused();
}

}  // namespace

// Counts for scripts/check: together about a minute on two cores of the
// sanitizer build. A long run by hand passes --count.
const std::vector<FuzzTarget>& fuzz_targets() {
  // Each entry lists name, seeds, check count, function and tokens in the order of FuzzTarget's
  // members. The name also serves as the test's name, in the scratch folder and in the crash file,
  // so it must be unique and keep to letters, digits and underscores. It goes into the random seed
  // too: renaming a target changes the inputs it gets for the same --seed. The tokens are views of
  // string literals, so they stay valid for the whole process.
  static const std::vector<FuzzTarget> targets = {
      {"toml_config",
       {"tests/config/data/*.toml"},
       3000,
       fuzz_toml_config,
       {"[[engine]]", "[draw]", "\"\"\"", "'''", "rounds = ", "1979-05-27T07:32:00Z", "[", "]]"}},
      {"json_config",
       {"tests/config/data/*.json"},
       2000,
       fuzz_json_config,
       {"\"engine\":", "\"rounds\":", "\"output\":", "[]", "{}"}},
      {"event_line",
       {"tests/fuzz/seeds/event_line"},
       20000,
       fuzz_event_line,
       {"\"seq\":", "\"type\":", "\"game_ended\"", "\"move_played\"", "\"standings\":"}},
      {"replay",
       {"tests/fuzz/seeds/replay"},
       3000,
       fuzz_replay,
       {"{\"seq\":0,", "\"type\":\"tournament_finished\"", "tournament_finished"}},
      {"fen",
       {"tests/fuzz/seeds/fen"},
       30000,
       fuzz_fen,
       {"KQkq", "HAha", "/8", "w", "b", "e3", "- 0 1", "k", "K", "p", "P"}},
      {"san",
       {"tests/fuzz/seeds/san"},
       20000,
       fuzz_san,
       {"O-O", "O-O-O", "0-0", "=Q", "x", "+", "#", "!", "?", "Nbd7", "e8=N"}},
      {"uci", {"tests/fuzz/seeds/uci"}, 20000, fuzz_uci, {"e1g1", "e1h1", "e7e8q", "0000", "a7a8n", "h1g1"}},
      {"epd", {"tests/fuzz/seeds/epd"}, 4000, fuzz_epd, {"hmvc ", "fmvn ", "c0 ", "; ", "# ", " w ", " KQkq "}},
      {"pgn_book",
       {"tests/fuzz/seeds/pgn_book"},
       4000,
       fuzz_pgn_book,
       {"[Event \"", "{", "}", "(", ")", "$1", "1-0", "*", "1.", "...", "O-O"}},
      {"polyglot", {"tests/fuzz/seeds/polyglot"}, 1500, fuzz_polyglot, {}},
      {"engine_output",
       {"tests/fuzz/seeds/engine_output"},
       20000,
       fuzz_engine_output,
       {"info ", "score cp ", "score mate ", "pv ", "multipv ", "option name ", " type spin", " default ", " var ",
        "feature ", "=\"", " -spin "}},
      {"time_control",
       {"tests/fuzz/seeds/time_control"},
       30000,
       fuzz_time_control,
       {"/", "+", ":", "inf", "infinite", "."}},
      {"lock_pid", {"tests/fuzz/seeds/lock_pid"}, 20000, fuzz_lock_pid, {}},
      {"lifecycle",
       {"tests/fuzz/seeds/lifecycle"},
       20000,
       fuzz_lifecycle,
       {"\"presets\":", "\"history\":", "\"draft\":", "\"version\":", "null", "[[[[", "]]]]", "{\"", "\\ud800", "1e400",
        "-0"}},
      {"command_call",
       {"tests/fuzz/seeds/command_call"},
       20000,
       fuzz_command_call,
       {"\"id\":", "\"cmd\":", "\"args\":", "\"ready\":true", "\"dialog\":", "null", "1.5e3", "{}", "\\u0000"}},
      {"dialog_request",
       {"tests/fuzz/seeds/dialog_request"},
       20000,
       fuzz_dialog_request,
       {"\"kind\":", "\"open\"", "\"save\"", "\"folder\":true",
        "\"filters\":", "\"extensions\":", "\"directory\":", "\"defaultPath\":", "null"}},
      {"bridge_frame",
       {"tests/fuzz/seeds/bridge_frame"},
       20000,
       fuzz_bridge_frame,
       {"\"id\":", "\"cmd\":", "\"dialog\":", "\"ready\":true", "-0", "1e999", "\"\\ud800\"", "\xff", "\xc3"}},
      {"call_args",
       {"tests/fuzz/seeds/call_args"},
       20000,
       fuzz_call_args,
       {"\"path\":", "\"gameId\":", "\"filters\":", "\"result\":", "\"availability\":", "18446744073709551616", "-1",
        "65536", "2.5", "null"}},
      {"chat_post",
       {"tests/fuzz/seeds/chat_post"},
       10000,
       fuzz_chat_post,
       {"\"author\":", "\"text\":", "\\u0085", "\\u00a0", "\\u2028", "\\u0000", "\xe3\x80\x80", "\xc2\x85", "\xff"}},
      {"connector_line",
       {"tests/fuzz/seeds/connector_line"},
       20000,
       fuzz_connector_line,
       {"https://", ".trycloudflare.com", "/", ":", "|", " "}},
  };
  // The driver keeps pointers to the entries as test parameters, so the table has to stay one
  // unchanging object; returning it by value would leave those pointers dangling.
  return targets;
}

}  // namespace thandrosil::fuzz
