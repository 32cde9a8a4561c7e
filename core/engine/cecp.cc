/*
 * Drives an engine over CECP, the xboard protocol. Starting spawns the process and negotiates
 * features; a new game resets the engine and sends its time control; each search sends the moves
 * the engine lacks, its clocks and "go", then reads lines until a move, a resignation, an exit or
 * the end of the grace. `plies_sent_` ties the calls together: it counts the moves the engine
 * already holds, its own included, so it must change with each move sent or received.
 * `session_sent_` does the same for the time-control session. The free functions parse and format
 * single lines and keep no state.
 */
#include "core/engine/cecp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/config/config.h"
#include "core/platform/files.h"

namespace thandrosil {

namespace {

constexpr std::uint64_t kShortFeatureWaitMs = 2000;

// Removes every quote at either end, not just one pair; text made of quotes alone becomes empty.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// The increment in seconds: the shortest decimal that reads back as the same
// double, never with an exponent, and without a fraction when it is whole.
std::string format_increment(std::uint64_t increment_ms) {
  // 2000 ms gives "2" and 2500 ms gives "2.5".
  const double seconds = static_cast<double>(increment_ms) / 1000.0;
  if (std::floor(seconds) == seconds) return fmt::format("{:.0f}", seconds);
  // Below 2^53 and at least 0.001, the shortest form never needs an exponent.
  return fmt::format("{}", seconds);
}

// At most this many bytes of an engine's line are quoted in a failure's detail.
constexpr std::size_t kQuotedLineBytes = 200;

// Decimal digits, optionally ending in a period: the move number of the older move form.
bool is_move_number(std::string_view word) {
  // "12." and "12" pass; a lone "." is empty after this and fails the check below.
  if (word.ends_with('.')) word.remove_suffix(1);
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The stall's detail, naming the engine's last line of the search when there
// was one: an engine that answers in a form not read as a move shows it.
std::string stall_detail(std::string_view name, std::string_view last_line) {
  if (last_line.empty()) return fmt::format("{}: no move within budget + grace", name);
  // Advances by whole code points, so the cut never splits a character: after 199 ASCII bytes a
  // two-byte character would end at 201, so the quote stops at 199. The loop needs a decoded
  // length of at least 1 to move on.
  std::size_t end = 0;
  while (end < last_line.size()) {
    const std::size_t next = end + decode_utf8(last_line, end).length;
    if (next > kQuotedLineBytes) break;
    end = next;
  }
  return fmt::format("{}: no move within budget + grace; the engine's last line was '{}{}'", name,
                     last_line.substr(0, end), end < last_line.size() ? "..." : "");
}

// Whether the side to move at the start is Black: a start FEN whose second field is "b".
bool black_starts(const std::optional<std::string>& start_fen) {
  if (!start_fen) return false;
  const auto fields = split_unicode_whitespace(*start_fen);
  // A FEN without a second field counts as White to move.
  return fields.size() >= 2 && fields[1] == "b";
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing and formatting

std::vector<CecpFeature> parse_cecp_features(std::string_view text) {
  // Reads space-separated key=value pairs; a quoted value may contain spaces, and the quotes
  // themselves are dropped. The text `ping=1 myname="A B"` gives ping with 1 and myname with A B.
  std::vector<CecpFeature> pairs;
  std::string key;
  std::string value;
  bool in_value = false;
  bool quoted = false;
  for (char c : text) {
    if (!in_value) {
      if (c == '=') {
        in_value = true;
      } else if (c == ' ') {
        key.clear();  // a word without '=' makes no pair
      } else {
        key.push_back(c);
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!key.empty()) pairs.emplace_back(std::move(key), std::move(value));
      // The strings may have been moved from just above; clearing puts them in a known empty state
      // for the next pair.
      key.clear();
      value.clear();
      in_value = false;
    } else {
      value.push_back(c);
    }
  }
  // The last pair has no space after it to close it. An unterminated quote ends here too, with the
  // rest of the text as its value.
  if (in_value && !key.empty()) pairs.emplace_back(std::move(key), std::move(value));
  return pairs;
}

std::optional<EngineOption> parse_cecp_option_feature(std::string_view value) {
  value = strip_quotes(value);
  // The name ends at the first " -". In "Threads -spin 4 1 64" the name is Threads and the words
  // are spin, 4, 1 and 64: default 4, minimum 1, maximum 64. Without the marker there is no
  // option.
  const auto dash = value.find(" -");
  if (dash == std::string_view::npos) return std::nullopt;
  EngineOption option;
  option.name = std::string(trim_unicode_whitespace(value.substr(0, dash)));
  const std::vector<std::string_view> words = split_unicode_whitespace(value.substr(dash + 2));
  const std::string_view type_word = words.empty() ? std::string_view() : words[0];
  // The protocol's own type names are mapped onto the ones `EngineOption` uses; other types,
  // including an empty one, pass unchanged.
  if (type_word == "file" || type_word == "path") {
    option.type = "string";
  } else if (type_word == "slider") {
    option.type = "spin";
  } else {
    option.type = std::string(type_word);
  }
  const std::size_t params = words.size() > 1 ? words.size() - 1 : 0;
  if (params >= 1) option.default_value = std::string(words[1]);
  // The limits are read only when default, minimum and maximum are all there, since they are taken
  // by position.
  if ((type_word == "spin" || type_word == "slider") && params >= 3) {
    option.min = parse_engine_number<std::int64_t>(words[2]);
    option.max = parse_engine_number<std::int64_t>(words[3]);
  }
  if (type_word == "combo") {
    // The words are joined again before splitting at "///", so a choice of several words stays
    // whole: "Very Solid /// Wild" gives two choices.
    const std::string all = join_words(std::span(words).subspan(1));
    std::string_view rest(all);
    for (;;) {
      const auto sep = rest.find("///");
      // After the last separator `sep` is npos and the substring takes all that is left, so the
      // final choice is stored before the loop ends.
      option.vars.emplace_back(trim_unicode_whitespace(rest.substr(0, sep)));
      if (sep == std::string_view::npos) break;
      rest.remove_prefix(sep + 3);
    }
  }
  return option;
}

std::string format_cecp_level(const TimeControlSession& session) {
  // Whole minutes, with seconds only when there are any; parts of a second are dropped. 40 moves
  // in 330500 ms without increment give "level 40 5:30 0", and 5400000 ms give a base of "90".
  // Without a move count, 0 stands for the whole game.
  const std::uint64_t minutes = session.base_ms / 60000;
  const std::uint64_t rest = session.base_ms % 60000;
  const std::string base = rest < 1000 ? fmt::format("{}", minutes) : fmt::format("{}:{:02}", minutes, rest / 1000);
  return fmt::format("level {} {} {}", session.moves.value_or(0), base, format_increment(session.increment_ms));
}

std::uint64_t cecp_st_seconds(std::uint64_t move_ms) {
  // Rounded up, so 1500 ms becomes 2 s and a control under a second does not become 0.
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(move_ms) / 1000.0));
}

std::optional<std::string_view> read_cecp_move(std::string_view line) {
  // Two forms are read: "move e7e5", and the older "12. ... e7e5", which must be exactly three
  // words with a number first. The result is a view into `line` and lives no longer than its text.
  if (line.starts_with("move ")) return trim_unicode_whitespace(line.substr(5));
  // Most lines of a search are thinking lines: those are not split.
  if (line.find("...") == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> words = split_unicode_whitespace(line);
  if (words.size() == 3 && words[1] == "..." && is_move_number(words[0])) return words[2];
  return std::nullopt;
}

bool update_cecp_search_report(EvalInfo& report, std::string_view line) {
  const std::vector<std::string_view> fields = split_unicode_whitespace(line);
  if (fields.size() < 4) return false;
  // Ply, score, time and nodes must all parse before anything is written, so a line that merely
  // resembles a thinking line leaves the last good report intact.
  const auto ply = parse_engine_number<std::uint32_t>(fields[0]);
  const auto score = parse_engine_number<std::int32_t>(fields[1]);
  const auto centis = parse_engine_number<std::uint64_t>(fields[2]);
  const auto nodes = parse_engine_number<std::uint64_t>(fields[3]);
  if (!ply || !score || !centis || !nodes) return false;

  report.depth = *ply;
  // Widened to 64 bits because negating the smallest 32-bit value would overflow.
  const std::int64_t s = *score;
  const std::int64_t magnitude = s < 0 ? -s : s;
  if (magnitude < 90000) {
    report.score_cp = static_cast<std::int32_t>(s);
    // Score and mate exclude each other: setting one clears the other, so a value from an earlier
    // line does not linger.
    report.mate.reset();
  } else {
    // Mate scores are 100000 minus the distance in plies; the distance in moves
    // is half of it rounded down, at least 1.
    const std::int64_t plies = 100000 - magnitude;
    const std::int64_t moves = plies >= 0 ? plies / 2 : -((-plies + 1) / 2);
    report.mate = static_cast<std::int32_t>((s < 0 ? -1 : 1) * std::max<std::int64_t>(1, moves));
    report.score_cp.reset();
  }
  // Saturates instead of wrapping when the product would not fit; 250 centiseconds give 2500 ms.
  report.time_ms = *centis > UINT64_MAX / 10 ? UINT64_MAX : *centis * 10;  // centiseconds
  report.nodes = *nodes;
  if (fields.size() > 4) report.pv = join_words(std::span(fields).subspan(4));
  return true;
}

// ---------------------------------------------------------------------------
// The adapter

CecpEngine::CecpEngine(ResolvedEngine settings, std::optional<std::filesystem::path> transcript)
    : EngineAdapter(std::move(settings), std::move(transcript)) {}

CecpEngine::~CecpEngine() = default;

Result<void> CecpEngine::start() {
  // 1-2. Spawn, init lines, "xboard", "protover 2". Until step 5 the process is
  // ours only here; leaving early drops (and so stops) it.
  auto spawned = spawn_engine_process(settings_, transcript_);
  if (!spawned) return fail(spawned.error());
  EngineProcess& fresh = *spawned;
  for (const auto& line : settings_.init) {
    if (auto sent = send_engine_line(fresh, line); !sent) return fail(sent.error());
  }
  if (auto sent = send_engine_line(fresh, "xboard"); !sent) return fail(sent.error());
  auto protover = send_engine_line(fresh, "protover 2");
  if (!protover) return fail(protover.error());

  // 3-4. Feature negotiation: 2 s, or up to the start timeout once the engine
  // said done=0; done=1 ends it at once.
  const EngineInstant short_deadline = engine_deadline(*protover, kShortFeatureWaitMs);
  // Both deadlines count from the sending of "protover 2". The long one is never shorter than the
  // short one: a start timeout of 500 ms still gives 2000 ms.
  const EngineInstant long_deadline =
      engine_deadline(*protover, std::max<std::uint64_t>(settings_.start_timeout, kShortFeatureWaitMs));
  EngineInstant deadline = short_deadline;
  bool done = false;
  while (!done) {
    auto got = receive_engine_line(fresh, deadline);
    // Running out of time is no failure: an engine that sends no features, or no done=1, goes on
    // with what has been read so far.
    if (got.status == RecvStatus::Timeout) break;
    if (got.status == RecvStatus::Closed)
      return fail(make_engine_error(settings_.name, "engine exited during handshake"));
    const std::string_view line = trim_unicode_whitespace(got.value->text);
    if (!line.starts_with("feature ")) continue;
    std::optional<std::string> last_done;
    // Each key is answered with "accepted", also one not used here.
    for (auto& [key, value] : parse_cecp_features(line.substr(8))) {
      if (key == "ping") {
        ping_feature_ = value == "1";
      } else if (key == "setboard") {
        setboard_feature_ = value == "1";
      } else if (key == "usermove") {
        usermove_feature_ = value == "1";
      } else if (key == "done") {
        last_done = value;
      } else if (key == "myname") {
        reported_name_ = std::string(strip_quotes(value));
      } else if (key == "option") {
        if (auto option = parse_cecp_option_feature(value)) options_.push_back(std::move(*option));
      }
      (void)send_engine_line(fresh, fmt::format("accepted {}", key));
    }
    // Acted on only after the whole line, so features behind "done" on the same line are still
    // read. If the line has several, the last one counts.
    if (last_done) {
      if (*last_done == "1")
        done = true;
      else
        deadline = long_deadline;
    }
  }

  // 5. The process is the adapter's from here on, also when a later step fails.
  process_ = std::move(fresh);

  // 6-8. The configured options, a ping, the priority.
  for (const auto& [name, value] : settings_.option) {
    // Sent after the handshake, since `send` needs the process to be the adapter's.
    if (auto sent = send(fmt::format("option {}={}", name, option_value_text(value))); !sent) return fail(sent.error());
  }
  // With the ping feature this waits until the engine has worked through the options; without it
  // the call returns at once.
  if (auto pinged = ping_cecp_engine(settings_.start_timeout); !pinged) return pinged;
  return apply_process_priority(*process_, settings_.priority);
}

Result<void> CecpEngine::send_cecp_time_control(std::uint64_t session_index) {
  const TimeControl& control = settings_.time_control;
  if (control.is_infinite()) return {};
  if (const auto* per_move = control.per_move()) {
    const std::uint64_t ms = per_move->move_ms;
    const std::uint64_t seconds = cecp_st_seconds(ms);
    // The rounding gives the engine more time than the control allows, so it is told to the user,
    // once per adapter. 1500 ms is sent as "st 2" and warned about; 2000 ms is exact and is not.
    if (ms % 1000 != 0 && !whole_seconds_warning_shown_) {
      whole_seconds_warning_shown_ = true;
      platform::write_standard_error(
          fmt::format("warning: {}: CECP `st` takes whole seconds, so the {} ms per-move control is sent as {} s. "
                      "Give this engine a `tc` instead, or expect time forfeits.\n",
                      settings_.name, ms, seconds));
    }
    auto sent = send(fmt::format("st {}", seconds));
    if (!sent) return fail(sent.error());
    return {};
  }
  const auto& sessions = control.sessions()->sessions;
  // Checked before `size() - 1` below, which would wrap around on an empty list.
  if (sessions.empty()) return {};
  // An index past the end stays at the last session, which so repeats: with two sessions, index 5
  // uses the second.
  const std::size_t index = std::min<std::uint64_t>(session_index, sessions.size() - 1);
  auto sent = send(format_cecp_level(sessions[index]));
  if (!sent) return fail(sent.error());
  return {};
}

Result<void> CecpEngine::ping_cecp_engine(std::uint64_t timeout_ms) {
  if (!ping_feature_) return {};
  // Each ping has its own number, so a late pong to an earlier ping is not taken for this one.
  const std::uint32_t n = ++ping_counter_;
  auto sent = send(fmt::format("ping {}", n));
  if (!sent) return fail(sent.error());
  const std::string expected = fmt::format("pong {}", n);
  // Fixed once from the time of sending: other lines are read and dropped without extending the
  // wait.
  const EngineInstant deadline = engine_deadline(*sent, timeout_ms);
  for (;;) {
    auto got = receive_engine_line(*process_, deadline);
    if (got.status == RecvStatus::Timeout) return fail(make_engine_error(settings_.name, "timeout waiting for pong"));
    if (got.status == RecvStatus::Closed) return fail(make_engine_error(settings_.name, "engine exited during ping"));
    if (trim_unicode_whitespace(got.value->text) == expected) return {};
  }
}

Result<void> CecpEngine::send_game_reset(bool chess960, bool easy) {
  // The order matters: "new" returns the engine to the normal start position and standard chess,
  // so the variant has to follow it. "force" keeps the engine from moving on its own, and "post"
  // turns on the thinking lines that the search report is read from.
  for (std::string_view line : {"new", "force", "post"}) {
    if (auto sent = send(line); !sent) return fail(sent.error());
  }
  // "easy" turns off thinking on the opponent's time. The resynchronisation in `go` leaves it out.
  if (easy) {
    if (auto sent = send("easy"); !sent) return fail(sent.error());
  }
  if (chess960) {
    if (auto sent = send("variant fischerandom"); !sent) return fail(sent.error());
  }
  return {};
}

Result<void> CecpEngine::new_game(bool chess960) {
  // The engine holds no moves after the reset, so the next search sends the whole game from its
  // start.
  plies_sent_ = 0;
  if (auto reset = send_game_reset(chess960, true); !reset) return reset;
  if (auto tc = send_cecp_time_control(0); !tc) return tc;
  // Waits for the engine to finish its reset here, so that this time does not fall into the first
  // search.
  return ping_cecp_engine(settings_.start_timeout);
}

SearchResult CecpEngine::go(const SearchRequest& request, const SearchLimits& limits, const MoveBudget& budget) {
  const std::string& name = settings_.name;
  auto crash = [](const Error& e) { return tl::unexpected(crash_failure(e)); };

  // 1. Resynchronise when the engine holds a longer game than the one asked for.
  if (plies_sent_ > request.moves.size()) {
    plies_sent_ = 0;
    session_sent_ = 0;
    if (auto reset = send_game_reset(request.chess960, false); !reset) return crash(reset.error());
    if (auto tc = send_cecp_time_control(0); !tc) return crash(tc.error());
  }

  // 2. The start position.
  if (plies_sent_ == 0 && request.start_fen) {
    if (!setboard_feature_) return crash(make_engine_error(name, "engine lacks setboard; cannot start from a FEN"));
    if (auto sent = send(fmt::format("setboard {}", *request.start_fen)); !sent) return crash(sent.error());
  }

  // 3-6. The moves the engine does not have yet, a new time-control session,
  // the clocks in centiseconds, the depth and "go" reach the engine in one
  // write where they can (a new session goes out between the moves and the
  // rest); t0 is when the write with "go" had completed.
  if (!process_) return crash(not_started());
  std::vector<std::string> lines;
  std::size_t moves_in_batch = 0;
  // Starts at the first move the engine lacks. With 5 held and 6 requested, only index 5 is sent.
  for (std::size_t i = plies_sent_; i < request.moves.size(); ++i) {
    const std::string& move = request.moves[i];
    lines.push_back(usermove_feature_ ? fmt::format("usermove {}", move) : move);
    ++moves_in_batch;
  }
  auto write_batch = [&]() -> Result<EngineInstant> {
    // The views point into `lines`, which must not change until the write has returned.
    std::vector<std::string_view> views(lines.begin(), lines.end());
    return send_engine_lines(*process_, views);
  };
  if (limits.session_index != session_sent_) {
    if (!lines.empty()) {
      if (auto sent = write_batch(); !sent) return crash(sent.error());
      // Counted only after the write succeeded. The batch is then emptied so the same moves do not
      // go out a second time with "go".
      plies_sent_ += moves_in_batch;
      lines.clear();
      moves_in_batch = 0;
    }
    session_sent_ = limits.session_index;
    if (auto tc = send_cecp_time_control(limits.session_index); !tc) return crash(tc.error());
  }
  // Black is to move if exactly one of two things holds: Black started, or an odd number of moves
  // was made. White starting with 3 moves made gives Black; Black starting with 1 move made gives
  // White.
  const bool black_to_move = black_starts(request.start_fen) != (request.moves.size() % 2 == 1);
  const auto& own = black_to_move ? limits.btime : limits.wtime;
  const auto& other = black_to_move ? limits.wtime : limits.btime;
  // "time" is the clock of the side the engine is about to play and "otim" the opponent's, both in
  // centiseconds: 60005 ms is sent as 6000.
  if (own) lines.push_back(fmt::format("time {}", *own / 10));
  if (other) lines.push_back(fmt::format("otim {}", *other / 10));
  if (limits.depth) lines.push_back(fmt::format("sd {}", *limits.depth));
  lines.push_back("go");
  auto started = write_batch();
  if (!started) {
    if (moves_in_batch == 0 && own) {
      return tl::unexpected(search_failure(SearchFailureKind::Crash, fmt::format("{}: pipe closed", name)));
    }
    return crash(started.error());
  }
  plies_sent_ += moves_in_batch;
  const EngineInstant t0 = *started;

  // 7-9. The answer under the reply deadline; after "?" lines are still taken
  // until the move or the end of the grace.
  EvalInfo report;
  bool thought = false;
  bool draw_offer = false;
  std::string last_line;  // the engine's last non-empty line of this search
  ReplyDeadline deadline(t0, budget);
  const SearchInterrupt* interrupt = interrupt_for(budget);
  bool interrupted_from_outside = false;
  for (;;) {
    // One call gives a line, a closed pipe or a timeout. The first timeout sends "?" (move now)
    // and opens the grace; a second one is a stall.
    auto got = receive_search_line(*process_, deadline, interrupt);
    if (got.status == RecvStatus::Closed) {
      std::string detail = deadline.is_interrupted() ? fmt::format("{}: engine exited", name)
                                                     : fmt::format("{}: engine exited mid-search", name);
      return tl::unexpected(search_failure(SearchFailureKind::Crash, std::move(detail)));
    }
    if (got.status == RecvStatus::Timeout) {
      if (deadline.is_interrupted()) {
        // Reached only if the engine stayed silent through the grace. The process is ended here
        // only when the first timeout came with an outside interrupt; otherwise it is left as it
        // is.
        if (interrupted_from_outside) end_unanswering_engine();
        return tl::unexpected(search_failure(SearchFailureKind::Stall, stall_detail(name, last_line)));
      }
      const EngineInstant now = EngineClock::now();
      // Asked at the moment of the first timeout and kept, as the interrupt may read differently
      // once the grace is over.
      interrupted_from_outside = interrupt && (*interrupt)();
      if (!send("?"))
        return tl::unexpected(search_failure(SearchFailureKind::Crash, fmt::format("{}: pipe closed", name)));
      deadline.interrupted(now);
      continue;
    }
    deadline.saw_line(got.value->arrived_at);
    const std::string_view line = trim_unicode_whitespace(got.value->text);
    // Tested before `last_line` is set, so the line quoted in a stall is one that was not read as
    // a move.
    if (const std::optional<std::string_view> move = read_cecp_move(line)) {
      MoveReply reply;
      reply.move = std::string(*move);
      (void)send("force");
      // The engine has played its own move on its board, so it counts as held; sending it back in
      // the next search would play it twice. The "force" above keeps the engine from answering by
      // itself.
      ++plies_sent_;
      // Without a single readable thinking line the report is just its defaults, so none is
      // attached.
      if (thought) reply.eval = report;
      // Measured to the arrival of the line, so delays in handling it here are not charged to the
      // engine.
      reply.ms_used = elapsed_ms(t0, got.value->arrived_at);
      reply.draw_offer = draw_offer;
      return reply;
    }
    if (!line.empty()) last_line.assign(line);
    if (line == "resign") return tl::unexpected(search_failure(SearchFailureKind::Resign, ""));
    if (line == "offer draw") {
      // Remembered and handed over with the move that follows; an offer alone does not end the
      // search.
      draw_offer = true;
      continue;
    }
    // A result claimed by the engine does not end the search; the wait for a move or "resign" goes
    // on.
    if (line.starts_with("1-0") || line.starts_with("0-1") || line.starts_with("1/2-1/2")) continue;
    if (update_cecp_search_report(report, line)) thought = true;
  }
}

void CecpEngine::end_game() {
  // A failed send is ignored, since the game is over either way. The count is cleared so that the
  // next game's moves are sent from the first one.
  if (process_) (void)send("result *");
  plies_sent_ = 0;
}

void CecpEngine::quit() { quit_process(); }

}  // namespace thandrosil
