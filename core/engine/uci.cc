/*
 * Drives a chess engine over UCI: it builds the command lines, and turns the engine's info and
 * bestmove lines into a `MoveReply`. `start` does the handshake, `new_game` waits until the engine
 * is ready, and `go` sends position and search together and reads until the move arrives. After a
 * reply, `go` may leave a ponder search running, which the next `go` takes over or stops.
 * `unanswered_stops_` counts the stops whose bestmove is still to come, so that a late one is
 * dropped and not taken for a later search's move. `end_game` brings that count to zero, by
 * waiting or by ending the engine.
 */
#include "core/engine/uci.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/config/config.h"

namespace thandrosil {

namespace {

// The whole wait for a ponder search's answer between games; elsewhere the lower bound under the
// configured stall timeout.
constexpr std::uint64_t kStopWaitMs = 1000;

EngineInstant after_ms(std::uint64_t ms) { return engine_deadline(EngineClock::now(), ms); }

}  // namespace

// ---------------------------------------------------------------------------
// Parsing and building lines

std::optional<EngineOption> parse_uci_option_line(std::string_view text) {
  // A keyword with the words that follow it up to the next keyword. The views point into the
  // parsed text, so they serve only during this call.
  struct Section {
    std::string_view keyword;
    std::vector<std::string_view> tokens;
  };
  std::vector<std::string_view> name_tokens;
  std::vector<Section> sections;
  for (std::string_view token : split_unicode_whitespace(text)) {
    // Splitting at keywords keeps names and values of several words whole: "Clear Hash type
    // button" gives the name "Clear Hash" and the type "button".
    if (token == "type" || token == "default" || token == "min" || token == "max" || token == "var") {
      sections.push_back(Section{token, {}});
    } else if (sections.empty()) {
      name_tokens.push_back(token);
    } else {
      sections.back().tokens.push_back(token);
    }
  }
  if (name_tokens.empty()) return std::nullopt;

  // When a keyword is repeated, its first section counts; "var" is the exception and is collected
  // in full below.
  auto first = [&](std::string_view keyword) -> const Section* {
    for (const auto& s : sections) {
      if (s.keyword == keyword) return &s;
    }
    return nullptr;
  };
  EngineOption option;
  option.name = join_words(name_tokens);
  const Section* type = first("type");
  option.type = type ? join_words(type->tokens) : "string";
  // A "default" with no words after it gives an empty string, which stays distinct from having no
  // default.
  if (const Section* def = first("default")) option.default_value = join_words(def->tokens);
  // Text that is not a number leaves the bound absent; the option itself is kept.
  if (const Section* min = first("min")) option.min = parse_engine_number<std::int64_t>(join_words(min->tokens));
  if (const Section* max = first("max")) option.max = parse_engine_number<std::int64_t>(join_words(max->tokens));
  for (const auto& s : sections) {
    if (s.keyword == "var") option.vars.push_back(join_words(s.tokens));
  }
  return option;
}

void write_uci_position_command(std::string& out, const SearchRequest& request,
                                std::span<const std::string> extra_moves) {
  out += "position ";
  if (request.start_fen) {
    out += "fen ";
    out += *request.start_fen;
  } else {
    out += "startpos";
  }
  // The word "moves" is written only when a move follows, so a game without moves gives plain
  // "position startpos".
  if (!request.moves.empty() || !extra_moves.empty()) {
    out += " moves";
    for (const auto& m : request.moves) (out += ' ') += m;
    for (const auto& m : extra_moves) (out += ' ') += m;
  }
}

// Builds the line by extending the previous one. `text_` holds the head up to `head_end_`, the
// request's moves up to `moves_end_`, then the extra moves. After "e2e4" with the extra moves
// "e7e5 g1f3", a request for "e2e4 e7e5 g1f3" cuts the text back to "e2e4" and appends two moves.
// The result is a view of `text_`, so it holds only until the next call.
std::string_view UciPositionLine::write(const SearchRequest& request, std::span<const std::string> extra_moves) {
  const std::vector<std::string>& moves = request.moves;
  // The size test must come before `holds_start_of`, which reads the first `moves_` entries of the
  // request.
  if (written_ && moves.size() >= moves_ && request.start_fen == start_fen_ && holds_start_of(request)) {
    text_.resize(moves_end_);
  } else {
    text_.clear();
    // Passing no moves writes the head alone; the loop below adds all moves.
    write_uci_position_command(text_, SearchRequest{{}, request.start_fen, request.chess960});
    start_fen_ = request.start_fen;
    head_end_ = text_.size();
    moves_ = 0;
    written_ = true;
  }
  for (std::size_t i = moves_; i < moves.size(); ++i) {
    // Index 0 is reached only when the text holds no moves yet; otherwise " moves" is already
    // there.
    if (i == 0) text_ += " moves";
    (text_ += ' ') += moves[i];
  }
  moves_ = moves.size();
  // Taken before the extra moves go in, so the next call can cut them off: they are a guess at how
  // the game continues.
  moves_end_ = text_.size();
  for (const std::string& m : extra_moves) {
    // The text still ends at the head only if no move has been written, and then the first extra
    // move has to bring the keyword.
    if (text_.size() == head_end_) text_ += " moves";
    (text_ += ' ') += m;
  }
  return text_;
}

bool UciPositionLine::holds_start_of(const SearchRequest& request) const {
  if (moves_ == 0) return true;
  // The moves the text holds, each after its space: the line depends only on
  // their text, so matching it is enough, however the request splits it.
  const char* at = text_.data() + head_end_ + 6;
  const char* const end = text_.data() + moves_end_;
  for (std::size_t i = 0; i < moves_; ++i) {
    const std::string& m = request.moves[i];
    const std::size_t size = m.size();
    // Checks the room for the space and the move first, so the comparisons below never read past
    // `end`.
    if (static_cast<std::size_t>(end - at) < size + 1 || *at != ' ') return false;
    ++at;
    if (size == 4) {  // most moves: one comparison of the four letters
      std::uint32_t held, asked;
      std::memcpy(&held, at, 4);
      std::memcpy(&asked, m.data(), 4);
      if (held != asked) return false;
    } else if (std::memcmp(at, m.data(), size) != 0) {
      return false;
    }
    at += size;
  }
  // Something left over means a different move: a held "e7e8q" matches "e7e8" in its first four
  // letters but leaves the "q".
  return at == end;
}

std::string build_uci_position_command(const SearchRequest& request, std::span<const std::string> extra_moves) {
  std::string line;
  write_uci_position_command(line, request, extra_moves);
  return line;
}

namespace {

// " {name} {value}" without a formatting pass: the go line is written for
// every move.
void append_number(std::string& out, std::string_view name, std::uint64_t value) {
  out += name;
  append_decimal(out, value);
}

}  // namespace

// Appends to `out` without clearing it. Clocks are optional and are written even at 0, whereas an
// increment of 0 is left out. Clocks of 60000 and 58000 with a white increment of 1000 give "go
// wtime 60000 btime 58000 winc 1000".
void write_uci_go_command(std::string& out, const SearchLimits& limits, bool ponder) {
  out += "go";
  if (ponder) out += " ponder";
  if (limits.movetime) append_number(out, " movetime ", *limits.movetime);
  if (limits.wtime) append_number(out, " wtime ", *limits.wtime);
  if (limits.btime) append_number(out, " btime ", *limits.btime);
  if (limits.winc != 0) append_number(out, " winc ", limits.winc);
  if (limits.binc != 0) append_number(out, " binc ", limits.binc);
  if (limits.movestogo) append_number(out, " movestogo ", *limits.movestogo);
  if (limits.depth) append_number(out, " depth ", *limits.depth);
  if (limits.nodes) append_number(out, " nodes ", *limits.nodes);
  // Increments and movestogo alone do not bound a search, so they do not prevent "infinite".
  if (!ponder && !limits.movetime && !limits.wtime && !limits.btime && !limits.depth && !limits.nodes) {
    out += " infinite";
  }
}

std::string build_uci_go_command(const SearchLimits& limits, bool ponder) {
  std::string line;
  write_uci_go_command(line, limits, ponder);
  return line;
}

void update_uci_search_report(UciSearchReport& report, std::string_view info_text) {
  std::vector<std::string_view> words;
  update_uci_search_report(report, info_text, words);
}

// Folds one info line into the report. Fields the line does not mention keep their values from
// earlier lines, so the report ends up with the latest value of each. `words` is scratch space
// that the caller keeps, so its memory can be reused from line to line.
void update_uci_search_report(UciSearchReport& report, std::string_view info_text,
                              std::vector<std::string_view>& words) {
  split_unicode_whitespace(info_text, words);
  const std::vector<std::string_view>& tokens = words;
  // A line counts as the main one until "multipv" says otherwise. Score and pv of the other lines
  // are ignored, while their depth, nodes and time are still taken.
  bool primary = true;
  std::size_t i = 0;
  while (i < tokens.size()) {
    const std::string_view token = tokens[i];
    const bool has_next = i + 1 < tokens.size();
    if (token == "depth" || token == "seldepth") {
      if (has_next) {
        if (auto v = parse_engine_number<std::uint32_t>(tokens[i + 1]))
          (token == "depth" ? report.eval.depth : report.eval.seldepth) = *v;
      }
      // The value is stepped over even when it did not parse, so it is not read as a keyword.
      i += 2;
    } else if (token == "nodes" || token == "time") {
      if (has_next) {
        if (auto v = parse_engine_number<std::uint64_t>(tokens[i + 1]))
          (token == "nodes" ? report.eval.nodes : report.eval.time_ms) = *v;
      }
      i += 2;
    } else if (token == "multipv") {
      if (has_next) primary = tokens[i + 1] == "1";
      i += 2;
    } else if (token == "score") {
      if (primary && i + 2 < tokens.size()) {
        const std::string_view kind = tokens[i + 1];
        if (kind == "cp" || kind == "mate") {
          if (auto v = parse_engine_number<std::int32_t>(tokens[i + 2])) {
            // Centipawns and mate exclude each other: "score mate -3" after "score cp 40" clears
            // the 40.
            if (kind == "cp") {
              report.eval.score_cp = *v;
              report.eval.mate.reset();
            } else {
              report.eval.mate = *v;
              report.eval.score_cp.reset();
            }
            report.score_seen = true;
          }
        }
      }
      i += 3;
      // A bound is stored like an exact score; only its marker is stepped over.
      if (i < tokens.size() && (tokens[i] == "lowerbound" || tokens[i] == "upperbound")) ++i;
    } else if (token == "pv") {
      // The pv takes the rest of the line, so parsing ends here and nothing after it is read as a
      // keyword.
      if (primary) report.eval.pv = join_words(std::span(tokens).subspan(i + 1));
      break;
    } else {
      // Unknown words are passed one at a time, so "nps 900000" goes by as two of them.
      ++i;
    }
  }
}

// ---------------------------------------------------------------------------
// The adapter

UciEngine::UciEngine(ResolvedEngine settings, std::optional<std::filesystem::path> transcript)
    : EngineAdapter(std::move(settings), std::move(transcript)) {}

UciEngine::~UciEngine() = default;

Result<void> UciEngine::send_uci_setoption(std::string_view name, std::string_view value) {
  auto sent = send(fmt::format("setoption name {} value {}", name, value));
  if (!sent) return fail(sent.error());
  return {};
}

// Decides whether a bestmove that just arrived belongs to an earlier stop. Answers come in the
// order of the searches, so while stops are outstanding the next bestmove is theirs, and the count
// goes down by one.
bool UciEngine::take_stale_bestmove() {
  if (unanswered_stops_ == 0) return false;
  --unanswered_stops_;
  return true;
}

Result<void> UciEngine::wait_uci_readyok(std::uint64_t wait_ms) {
  if (!process_) return fail(not_started());
  auto sent = send("isready");
  if (!sent) return fail(sent.error());
  // Set once, so an engine that keeps printing other lines cannot stretch the wait.
  const EngineInstant deadline = after_ms(wait_ms);
  for (;;) {
    auto got = receive_engine_line(*process_, deadline);
    if (got.status == RecvStatus::Timeout)
      return fail(make_engine_error(settings_.name, "timeout waiting for readyok"));
    if (got.status == RecvStatus::Closed) {
      // Its output has ended: the engine is gone, or as good as gone.
      stop_engine_process(*process_);
      return fail(make_engine_error(settings_.name, "engine exited before readyok"));
    }
    const std::string_view line = trim_unicode_whitespace(got.value->text);
    if (line == "readyok") return {};
    // No search is being waited for here, so a bestmove can only settle an old stop; with none
    // outstanding it is dropped.
    if (line.starts_with("bestmove")) take_stale_bestmove();
  }
}

void UciEngine::stop_uci_search(std::uint64_t wait_ms) {
  if (!ponder_move_) return;
  // Forgotten before anything can fail, so no early return leaves a ponder search that a later
  // `go` would try to take over.
  ponder_move_.reset();
  ponder_move_count_ = 0;
  if (!process_) return;
  auto sent = send_engine_line(*process_, "stop");
  if (!sent) return;
  // Counted before the wait: if the answer does not come in time, the count stays up and `go` or
  // `wait_uci_readyok` drops the bestmove later.
  ++unanswered_stops_;
  last_stop_at_ = *sent;
  const EngineInstant deadline = after_ms(wait_ms);
  // Older stops' answers come first; wait until this one's has come too.
  while (unanswered_stops_ > 0) {
    auto got = receive_engine_line(*process_, deadline);
    if (got.status != RecvStatus::Value) return;
    // With two stops outstanding, the first bestmove takes the count from 2 to 1 and the second,
    // the answer to this stop, ends the loop.
    if (trim_leading_unicode_whitespace(got.value->text).starts_with("bestmove")) --unanswered_stops_;
  }
}

Result<void> UciEngine::start() {
  // 1-2. Spawn, init lines, "uci". Until "uciok" the process is ours only here;
  // leaving this function early drops (and so stops) it.
  auto spawned = spawn_engine_process(settings_, transcript_);
  if (!spawned) return fail(spawned.error());
  EngineProcess& fresh = *spawned;
  for (const auto& line : settings_.init) {
    auto sent = send_engine_line(fresh, line);
    if (!sent) return fail(sent.error());
  }
  if (auto sent = send_engine_line(fresh, "uci"); !sent) return fail(sent.error());

  // 3-5. Identity and options until "uciok"; other lines do not extend the wait.
  const EngineInstant deadline = after_ms(settings_.start_timeout);
  for (;;) {
    auto got = receive_engine_line(fresh, deadline);
    if (got.status == RecvStatus::Timeout) {
      stop_engine_process(fresh);
      return fail(make_engine_error(settings_.name, "timeout waiting for uciok"));
    }
    if (got.status == RecvStatus::Closed)
      return fail(make_engine_error(settings_.name, "engine exited during handshake"));
    const std::string_view line = trim_unicode_whitespace(got.value->text);
    if (line == "uciok") break;
    if (line.starts_with("id name ")) {
      reported_name_ = std::string(trim_unicode_whitespace(line.substr(8)));
    } else if (line.starts_with("option name ")) {
      if (auto option = parse_uci_option_line(line.substr(12))) {
        // The set answers whether an option may be sent ("Ponder", "UCI_Chess960"); the list keeps
        // the full declarations in the engine's order.
        declared_names_.insert(option->name);
        options_.push_back(std::move(*option));
      }
    }
  }

  // 6. The process is the adapter's from here on, also when a later step fails.
  process_ = std::move(fresh);

  // 7-10. Ponder, the configured options, readiness, priority.
  if (declared_names_.count("Ponder")) {
    // The value is sent when pondering is off too, so the engine's own default does not decide.
    if (auto sent = send_uci_setoption("Ponder", settings_.ponder ? "true" : "false"); !sent) return sent;
  }
  std::optional<std::string> last_option;  // the configured option written last
  for (const auto& [name, value] : settings_.option) {
    // Kept as the full line, because an engine's exit shows only at the readiness check below,
    // whose error then ends in, for example, ", after setoption name Hash value 64".
    last_option = fmt::format("setoption name {} value {}", name, option_value_text(value));
    if (auto sent = send_uci_setoption(name, option_value_text(value)); !sent) return sent;
  }
  if (auto ready = wait_uci_readyok(settings_.start_timeout); !ready) {
    // An engine that leaves here most likely left over the option it was given last.
    if (last_option && !is_alive() && ready.error().kind() == ErrorKind::Engine) {
      return fail(
          make_engine_error(settings_.name, fmt::format("{}, after {}", ready.error().payload_text(), *last_option)));
    }
    return ready;
  }
  return apply_process_priority(*process_, settings_.priority);
}

Result<void> UciEngine::new_game(bool chess960) {
  stop_uci_search(kStopWaitMs);
  if (chess960 && declared_names_.count("UCI_Chess960")) {
    if (auto sent = send_uci_setoption("UCI_Chess960", "true"); !sent) return sent;
  }
  if (!process_) return fail(not_started());
  if (auto sent = send("ucinewgame"); !sent) return fail(sent.error());
  // The readyok shows that the engine has worked through "ucinewgame", so its preparation does not
  // run on the first move's clock.
  return wait_uci_readyok(settings_.start_timeout);
}

// Searches one position and returns the engine's move, with each failure as a `SearchFailure`. A
// first timeout sends "stop" and leaves the grace for an answer; a second one gives up as a stall.
SearchResult UciEngine::go(const SearchRequest& request, const SearchLimits& limits, const MoveBudget& budget) {
  const std::string& name = settings_.name;

  // 1. A running ponder search either becomes this search or is stopped.
  bool ponder_hit = false;
  EngineInstant t0{};
  if (ponder_move_) {
    // A hit needs the same number of moves and the expected one last. After a search at 10 moves
    // the count is 12, so the next request must hold 12 moves ending in the ponder move. The moves
    // before it are not compared; `new_game` and `end_game` stop the ponder search, so it does not
    // carry over into another game.
    if (!request.moves.empty() && request.moves.size() == ponder_move_count_ && request.moves.back() == *ponder_move_) {
      ponder_move_.reset();
      ponder_move_count_ = 0;
      if (!process_) return tl::unexpected(crash_failure(not_started()));
      // A move the ponder search has given already is not charged to the clock.
      read_engine_output_now(*process_);
      auto sent = send_engine_line(*process_, "ponderhit");
      if (!sent) return tl::unexpected(crash_failure(sent.error()));
      // The search is charged from the ponderhit on; the time spent pondering was the opponent's.
      t0 = *sent;
      ponder_hit = true;
    } else {
      // Waits for the old search's bestmove before the new go line is sent. If it stays out, it is
      // still counted and gets dropped in the loop below.
      stop_uci_search(std::max<std::uint64_t>(settings_.stall_timeout, kStopWaitMs));
    }
  }

  // 2-4. The position and go lines, in one write; t0 is when it had completed.
  if (!process_) return tl::unexpected(crash_failure(not_started()));
  if (!ponder_hit) {
    if (auto sent = send_position_and_go(request, {}, limits, false); !sent) {
      return tl::unexpected(crash_failure(sent.error()));
    } else {
      t0 = *sent;
    }
  }

  // 5-8. Lines under the reply deadline until "bestmove".
  UciSearchReport report;
  std::optional<std::string> engine_text;
  ReplyDeadline deadline(t0, budget);
  const SearchInterrupt* interrupt = interrupt_for(budget);
  bool interrupted_from_outside = false;
  MoveReply reply;
  for (;;) {
    auto got = receive_search_line(*process_, deadline, interrupt);
    if (got.status == RecvStatus::Closed) {
      return tl::unexpected(
          search_failure(SearchFailureKind::Crash, fmt::format("{}: engine exited mid-search", name)));
    }
    if (got.status == RecvStatus::Timeout) {
      if (deadline.is_interrupted()) {
        // The answer to this "stop" may still come; it must not answer a later search.
        ++unanswered_stops_;
        if (interrupted_from_outside) end_unanswering_engine();
        return tl::unexpected(
            search_failure(SearchFailureKind::Stall, fmt::format("{}: no bestmove within budget + grace", name)));
      }
      const EngineInstant now = EngineClock::now();
      // `receive_search_line` reports a passed deadline and an outside request alike, so the
      // interrupt is asked again here. The answer decides whether an engine that still gives no
      // move is ended.
      interrupted_from_outside = interrupt && (*interrupt)();
      if (!send_engine_line(*process_, "stop")) {
        return tl::unexpected(
            search_failure(SearchFailureKind::Crash, fmt::format("{}: pipe closed sending stop", name)));
      }
      // The grace runs from before the write, so time spent sending "stop" counts against it.
      deadline.interrupted(now);
      last_stop_at_ = now;
      continue;
    }
    deadline.saw_line(got.value->arrived_at);
    const std::string_view line = trim_unicode_whitespace(got.value->text);
    if (line.starts_with("bestmove")) {
      // The move of an earlier, stopped search: this search goes on waiting for its own.
      if (take_stale_bestmove()) continue;
      split_unicode_whitespace(line.substr(8), words_);
      const std::vector<std::string_view>& tokens = words_;
      if (tokens.empty()) return tl::unexpected(search_failure(SearchFailureKind::Protocol, "bestmove without a move"));
      reply.move = std::string(tokens[0]);
      // In "bestmove e2e4 ponder e7e5" the words after the first are e2e4, ponder and e7e5, so the
      // expected reply is the third.
      if (tokens.size() >= 3 && tokens[1] == "ponder") reply.ponder = std::string(tokens[2]);
      // A move read before "ponderhit" went out was stamped before t0 and so costs 0 ms.
      reply.ms_used = elapsed_ms(t0, got.value->arrived_at);
      break;
    }
    // Tested before the plain "info " prefix, which matches as well: free text must not be
    // searched for words such as "score" or "depth".
    if (line.starts_with("info string ")) {
      const std::string_view text = trim_unicode_whitespace(line.substr(12));
      if (!text.empty()) engine_text = std::string(text);
    } else if (line.starts_with("info ")) {
      update_uci_search_report(report, line.substr(5), words_);
    }
  }

  // 9. The reply.
  if (report.score_seen) reply.eval = report.eval;
  reply.engine_text = std::move(engine_text);
  reply.draw_offer = false;

  // 10. Ponder on the opponent's time, told the clocks as they will stand
  // when the expected move has been played; a failure here only means no
  // pondering.
  std::optional<SearchLimits> ponder_limits;
  // Installed limits may return nothing, and then no ponder search starts; without them the limits
  // of this search are reused.
  if (settings_.ponder && reply.ponder) ponder_limits = ponder_limits_ ? ponder_limits_(reply.ms_used) : limits;
  if (ponder_limits) {
    const std::string extra[] = {reply.move, *reply.ponder};
    if (send_position_and_go(request, extra, *ponder_limits, true)) {
      ponder_move_ = reply.ponder;
      // The request's moves plus the reply and the expected answer. Both fields are set only after
      // the write succeeded, so the next `go` never sends "ponderhit" for a search that was not
      // sent.
      ponder_move_count_ = request.moves.size() + 2;
    }
  }
  return reply;
}

// Requires a running process, which `go` checks beforehand. Both lines live in buffers kept
// between moves, and the go line must be complete before a view of it is taken for the write.
Result<EngineInstant> UciEngine::send_position_and_go(const SearchRequest& request,
                                                      std::span<const std::string> extra_moves,
                                                      const SearchLimits& limits, bool ponder) {
  go_line_.clear();
  write_uci_go_command(go_line_, limits, ponder);
  const std::string_view lines[] = {position_line_.write(request, extra_moves), go_line_};
  return send_engine_lines(*process_, lines);
}

// Waits for overdue answers at the end of a game, so that none reaches the next one.
void UciEngine::settle_unanswered_stops() {
  if (unanswered_stops_ == 0 || !process_) return;
  // Measured from the last stop, not from now: with a stall timeout of 10 s and a stop sent 4 s
  // ago, 6 s remain.
  const EngineInstant deadline =
      engine_deadline(last_stop_at_, std::max<std::uint64_t>(settings_.stall_timeout, kStopWaitMs));
  while (unanswered_stops_ > 0) {
    auto got = receive_engine_line(*process_, deadline);
    if (got.status != RecvStatus::Value) break;
    if (trim_leading_unicode_whitespace(got.value->text).starts_with("bestmove")) --unanswered_stops_;
  }
  if (unanswered_stops_ == 0) return;
  // Its answer could come at any time, even in the middle of a later search,
  // where it would pass for that search's move: the engine is ended here and
  // counts as dead, so it is started afresh before its next game.
  stop_engine_process(*process_);
  unanswered_stops_ = 0;
}

void UciEngine::end_game() {
  // Has to come first, since stopping a ponder search can itself leave a stop unanswered, which
  // the next call then settles.
  stop_uci_search(kStopWaitMs);
  settle_unanswered_stops();
}

void UciEngine::quit() { quit_process(); }

}  // namespace thandrosil
