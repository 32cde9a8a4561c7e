#include "gui/session/games.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base/json_fields.h"
#include "core/base/result.h"
#include "core/base/saturating.h"
#include "core/base/utf8.h"
#include "core/events/replay.h"
#include "gui/session/intake.h"
#include "gui/session/state.h"

namespace thandrosil {

// The key table of the filters, found by argument-dependent lookup: every
// key may be missing, in either form.
template <json::RecordOf<CompletedGameFilters> R, typename V>
void visit_fields(R& f, V&& v) {
  v("engine", f.engine, json::kDefaulted);
  v("opponent", f.opponent, json::kDefaulted);
  v("result", f.result, json::kDefaulted);
  v("termination", f.termination, json::kDefaulted);
  v("round", f.round, json::kDefaulted);
  v("opening", f.opening, json::kDefaulted);
  v("technical", f.technical, json::kDefaulted);
  v("page", f.page, json::kDefaulted);
  v("page_size", f.page_size, json::kDefaulted);
  v("at_fault", f.at_fault, json::kDefaulted);
}
template <>
struct json::RecordName<CompletedGameFilters> {
  static constexpr std::string_view value = "CompletedGameFilters";
};

namespace {

// A text filter as applied: lower-cased; an empty one filters nothing.
std::optional<std::string> lowered(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return unicode_lower_case(*text);
}

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

// ---------------------------------------------------------------------------
// Replaying one game out of the log

class LogReview {
 public:
  explicit LogReview(std::uint64_t game) : game_(game) {}

  void take(const Event& event) {
    if (ended_) return;
    std::visit([this](const auto& e) { apply(e); }, event);
  }
  std::optional<GameReview> result() && { return std::move(review_); }

 private:
  template <typename E>
  void apply(const E&) {}

  void apply(const GameStarted& e) {
    if (e.game == game_) review_ = review_of_start(e);
  }

  void apply(const MovePlayed& e) {
    if (e.game == game_ && review_) review_->plies.push_back(review_ply(e));
  }

  void apply(const GameEnded& e) {
    // A voided game is played again under its number; its next start
    // begins the review afresh.
    if (e.game != game_ || e.result.reason == TerminationReason::Voided) return;
    ended_ = true;
    if (!review_) return;
    review_->result = std::string(result_token(e.result.outcome));
    review_->reason = describe_game_result(e.result);
  }

  const std::uint64_t game_;
  std::optional<GameReview> review_;
  bool ended_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Completed games

TextResult<CompletedGameFilters> read_completed_game_filters(const json::Value& value) {
  return json::read_record_as<CompletedGameFilters>(value);
}

GameFilter normalise_filters(const CompletedGameFilters& filters) {
  return GameFilter{
      lowered(filters.engine), lowered(filters.opponent), lowered(filters.result), lowered(filters.termination),
      filters.round,           lowered(filters.opening),  filters.technical,       lowered(filters.at_fault)};
}

bool is_technical_ending(TerminationReason reason) {
  switch (reason) {
    case TerminationReason::TimeForfeit:
    case TerminationReason::TimeForfeitDraw:
    case TerminationReason::IllegalMove:
    case TerminationReason::ProtocolViolation:
    case TerminationReason::EngineCrash:
    case TerminationReason::EngineStall:
      return true;
    default:
      return false;
  }
}

bool completed_game_matches(const GameFilter& filter, const GameSummary& game) {
  if (filter.engine || filter.opponent) {
    const std::string white = unicode_lower_case(game.white);
    const std::string black = unicode_lower_case(game.black);
    if (filter.engine && filter.opponent) {
      const bool as_white = *filter.engine == white && *filter.opponent == black;
      const bool as_black = *filter.engine == black && *filter.opponent == white;
      if (!as_white && !as_black) return false;
    } else {
      const std::string& name = filter.engine ? *filter.engine : *filter.opponent;
      if (name != white && name != black) return false;
    }
  }
  if (filter.result && *filter.result != unicode_lower_case(game.result)) return false;
  // The ending's code as well as its words: the words of a crash or a time
  // loss name no fault, so the standings' fault counts find their games by
  // the code ("engine_crash", "time_forfeit").
  if (filter.termination && !contains(unicode_lower_case(game.reason), *filter.termination) &&
      !contains(termination_text(game.termination), *filter.termination)) {
    return false;
  }
  if (filter.round && *filter.round != game.round) return false;
  if (filter.opening && (!game.opening || !contains(unicode_lower_case(*game.opening), *filter.opening))) return false;
  if (filter.technical && *filter.technical != is_technical_ending(game.termination)) return false;
  if (filter.at_fault) {
    if (!game.at_fault) return false;
    if (*filter.at_fault != unicode_lower_case(*game.at_fault == Side::White ? game.white : game.black)) return false;
  }
  return true;
}

CompletedGamesPage page_of_games(const CompletedGames& games, const CompletedGameFilters& filters) {
  const GameFilter filter = normalise_filters(filters);
  CompletedGamesPage page;
  page.page_size = !filters.page_size        ? kDefaultGamesPageSize
                   : *filters.page_size == 0 ? 1
                                             : std::min(*filters.page_size, kMaxGamesPageSize);
  page.page = !filters.page || *filters.page == 0 ? 1 : *filters.page;
  // One pass: every match counts, and those of the page are kept.
  const std::uint64_t skip = saturating_mul(page.page - 1, page.page_size);
  for (std::size_t i = 0; i < games.size(); ++i) {
    GameSummary game = games[i];
    if (!completed_game_matches(filter, game)) continue;
    if (page.total >= skip && page.items.size() < page.page_size) page.items.push_back(std::move(game));
    ++page.total;
  }
  return page;
}

CompletedGamesPage list_completed_games(const Session& session, const CompletedGameFilters& filters) {
  auto state = lock_slot(session.state);
  return page_of_games(state->ended_games, filters);
}

// ---------------------------------------------------------------------------
// Game review

std::optional<GameReview> review_game(const Session& session, std::uint64_t game) {
  std::optional<std::filesystem::path> run_dir;
  {
    auto state = session.state->lock();
    if (!state) return std::nullopt;  // this query does not end the program
    const SessionState& s = **state;
    if (auto found = s.review_history.find(game); found != s.review_history.end()) return found->second;
    run_dir = s.run_dir;
  }
  if (!run_dir) return std::nullopt;
  return review_game_from_log(*run_dir, game);
}

std::optional<GameReview> review_game_from_log(const std::filesystem::path& run_dir, std::uint64_t game) {
  Result<EventLogReplay> replay = EventLogReplay::open(run_dir);
  if (!replay) return std::nullopt;
  // The log is read to its end even after the game's end: a log that cannot
  // be replayed whole shows nothing, as it resumes nothing. One record is
  // held at a time.
  LogReview review(game);
  while (true) {
    Result<std::optional<LoggedEvent>> record = replay->next();
    if (!record) return std::nullopt;
    if (!*record) break;
    review.take((*record)->event);
  }
  return std::move(review).result();
}

std::string missing_review_text(std::uint64_t game) {
  return fmt::format("game {} is no longer in the review history", game);
}

}  // namespace thandrosil
