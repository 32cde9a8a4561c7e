// Game results: who won, why the game ended, who is to blame.
//
// Plain values, copied freely between threads. The enum texts and the JSON
// form of `GameResult` reach the event log and the interface: their order and
// texts must not change.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/json_keys.h"
#include "core/base/json_record.h"
#include "core/base/result.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// Stored by index in memory and by text on disk; do not reorder.
enum class Side : std::uint8_t { White, Black };
inline constexpr std::array<std::string_view, 2> kSideTexts = {"white", "black"};

enum class GameOutcome : std::uint8_t { WhiteWins, BlackWins, Draw, Unterminated };
inline constexpr std::array<std::string_view, 4> kGameOutcomeTexts = {"white_wins", "black_wins", "draw",
                                                                      "unterminated"};

enum class TerminationReason : std::uint8_t {
  Checkmate,
  Stalemate,
  Repetition,
  FiftyMoveRule,
  SeventyFiveMoveRule,
  FivefoldRepetition,
  InsufficientMaterial,
  DrawAgreement,
  DrawAdjudication,
  ResignAdjudication,
  Resignation,
  TbAdjudication,
  MaxMoves,
  TimeForfeit,
  TimeForfeitDraw,
  IllegalMove,
  ProtocolViolation,
  EngineCrash,
  EngineStall,
  OperatorDecision,
  Voided,
  Unterminated,
};
inline constexpr std::array<std::string_view, 22> kTerminationReasonTexts = {
    "checkmate",
    "stalemate",
    "repetition",
    "fifty_move_rule",
    "seventy_five_move_rule",
    "fivefold_repetition",
    "insufficient_material",
    "draw_agreement",
    "draw_adjudication",
    "resign_adjudication",
    "resignation",
    "tb_adjudication",
    "max_moves",
    "time_forfeit",
    "time_forfeit_draw",
    "illegal_move",
    "protocol_violation",
    "engine_crash",
    "engine_stall",
    "operator_decision",
    "voided",
    "unterminated",
};

struct GameResult {
  GameOutcome outcome = GameOutcome::Unterminated;
  TerminationReason reason = TerminationReason::Unterminated;
  std::optional<Side> loser_at_fault;  // the side whose failure or decision ended the game
  std::optional<std::string> detail;   // free-text particulars from the producer

  friend bool operator==(const GameResult&, const GameResult&) = default;
};

// The points one game books for White and for Black.
struct BookedPoints {
  double white = 0.0;
  double black = 0.0;
  friend bool operator==(const BookedPoints&, const BookedPoints&) = default;
};

// ---------------------------------------------------------------------------
// Scoring

// The points of an outcome: 1 to the winner, half a point each for a draw,
// none for an unterminated game. Under armageddon scoring (a run with
// `armageddon` set, a knockout's armageddon game) a draw books 0 for White
// and 1 for Black. The one rule every standings table books by.
BookedPoints booked_points(GameOutcome outcome, bool armageddon_scoring);

// ---------------------------------------------------------------------------
// Texts

inline std::string_view side_text(Side s) { return kSideTexts[static_cast<std::size_t>(s)]; }
inline std::string_view outcome_text(GameOutcome o) { return kGameOutcomeTexts[static_cast<std::size_t>(o)]; }
inline std::string_view termination_text(TerminationReason r) {
  return kTerminationReasonTexts[static_cast<std::size_t>(r)];
}
// The result token of game records and views: "1-0", "0-1", "1/2-1/2", "*".
std::string_view result_token(GameOutcome outcome);

// How the game ended in words ("White mates", "Black resigns", "Stalemate").
// `loser` fills the side-bearing texts ("?" when absent); for checkmate the
// other side, the winner, is named. Never fails.
std::string describe_termination(TerminationReason reason, std::optional<Side> loser);
// `describe_termination` with `loser_at_fault`, or else the loser the outcome implies.
std::string describe_game_result(const GameResult& result);

// ---------------------------------------------------------------------------
// Key table

// The JSON form: all four keys always, absent ones as null ("struct
// GameResult", 4 elements in the positional form).
template <json::RecordOf<GameResult> R, typename V>
void visit_fields(R& r, V&& v) {
  v("outcome", r.outcome);
  v("reason", r.reason);
  v("loser_at_fault", r.loser_at_fault);
  v("detail", r.detail);
}
template <>
struct json::RecordName<GameResult> {
  static constexpr std::string_view value = "GameResult";
};

constexpr std::span<const std::string_view> enum_texts_of(Side) { return kSideTexts; }
constexpr std::span<const std::string_view> enum_texts_of(GameOutcome) { return kGameOutcomeTexts; }
constexpr std::span<const std::string_view> enum_texts_of(TerminationReason) { return kTerminationReasonTexts; }

// ---------------------------------------------------------------------------
// JSON

// The table's object; cannot fail.
void write_game_result(std::string& out, const GameResult& result);
// The strict reader of the table.
TextResult<GameResult> read_game_result(const json::Value& value);
TextResult<Side> read_side(const json::Value& value);

}  // namespace thandrosil
