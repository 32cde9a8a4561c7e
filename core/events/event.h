// The events of a run and the record of the stream: `Event`, one of 18 kinds,
// and `LoggedEvent`, an event with its sequence number and two times. One
// `LoggedEvent` is one line of `events.jsonl` (format: doc/event-log.md), the
// payload the interface receives, and what replay gives back.
//
// Plain values. A record made by the bus is shared read-only between threads.
// The kinds' order and tags (here) and their keys and omission rules (one key
// table per kind, core/events/event_fields.h) reach disk: never change them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/engine/eval_info.h"
#include "core/records/opening_info.h"
#include "core/records/human_records.h"
#include "core/records/results.h"
#include "core/records/standings.h"
#include "core/platform/hardware.h"
#include "core/records/resources.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// The kinds, in index order (the index selects durability and the tag)

struct TournamentStarted {
  std::string name;
  std::vector<std::string> participants;
  std::uint64_t seed = 0;
  std::string format;                          // the format's text, or "swiss / FIDE Dutch 2026"
  std::optional<std::uint64_t> planned_games;  // omitted when absent
  friend bool operator==(const TournamentStarted&, const TournamentStarted&) = default;
};

struct RunEnvironmentCaptured {
  HardwareProfile hardware;
  ResourcePlan resources;
  friend bool operator==(const RunEnvironmentCaptured&, const RunEnvironmentCaptured&) = default;
};

struct HumanPlayerRegistered {
  HumanPlayerEvent player;
  friend bool operator==(const HumanPlayerRegistered&, const HumanPlayerRegistered&) = default;
};

struct HumanRoundGenerated {
  std::uint32_t round = 0;
  std::string rules;
  std::vector<HumanPairingEvent> pairings;
  std::optional<std::string> pairing_bye;  // a player id; written as null when absent
  friend bool operator==(const HumanRoundGenerated&, const HumanRoundGenerated&) = default;
};

struct HumanRoundPublished {
  std::uint32_t round = 0;
  friend bool operator==(const HumanRoundPublished&, const HumanRoundPublished&) = default;
};

struct HumanAvailabilityChanged {
  std::string participant;  // a player id
  Availability availability = Availability::Active;
  friend bool operator==(const HumanAvailabilityChanged&, const HumanAvailabilityChanged&) = default;
};

struct HumanResultRecorded {
  HumanResultEvent result;
  friend bool operator==(const HumanResultRecorded&, const HumanResultRecorded&) = default;
};

struct HumanByeRecorded {
  std::uint32_t round = 0;
  std::string participant;  // a player id
  std::string kind;         // "U", "H", "F" or "Z"
  std::int32_t points_half = 0;
  friend bool operator==(const HumanByeRecorded&, const HumanByeRecorded&) = default;
};

struct GameStarted {
  std::uint64_t game = 0;
  std::uint32_t round = 0;
  std::uint64_t pair = 0;
  std::string white;
  std::string black;
  std::optional<OpeningInfo> opening;   // omitted when absent
  std::optional<std::string> start_fen; // omitted when absent
  bool chess960 = false;                // written only when true
  friend bool operator==(const GameStarted&, const GameStarted&) = default;
};

struct MovePlayed {
  std::uint64_t game = 0;
  std::uint32_t ply = 0;
  Side side = Side::White;
  std::string uci;
  std::string san;
  std::uint64_t ms_used = 0;
  // The mover's clock after the move, never below 0; kNoClock for a side
  // without a clock (see `clock_ms_field`).
  std::uint64_t clock_ms = 0;
  std::optional<EvalInfo> eval;  // omitted when absent
  bool book = false;             // written only when true
  std::string fen;
  friend bool operator==(const MovePlayed&, const MovePlayed&) = default;
};

struct GameEnded {
  std::uint64_t game = 0;
  std::uint32_t round = 0;
  std::uint64_t pair = 0;
  std::string white;
  std::string black;
  GameResult result;
  std::uint32_t plies = 0;
  std::string final_fen;
  friend bool operator==(const GameEnded&, const GameEnded&) = default;
};

struct EngineError {
  std::optional<std::uint64_t> game;  // omitted when absent
  std::string engine;
  std::string kind;    // "start", "restart", "illegal-move", "crash", "stall", "protocol"
  std::string detail;
  friend bool operator==(const EngineError&, const EngineError&) = default;
};

struct PairCompleted {
  std::uint64_t pair = 0;
  std::string first_white;
  std::string other;
  double points_first = 0.0;
  friend bool operator==(const PairCompleted&, const PairCompleted&) = default;
};

struct SprtUpdate {
  double llr = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  std::uint64_t games = 0;
  friend bool operator==(const SprtUpdate&, const SprtUpdate&) = default;
};

struct ByeAwarded {
  std::uint32_t round = 0;
  std::string participant;
  double points = 0.0;
  friend bool operator==(const ByeAwarded&, const ByeAwarded&) = default;
};

struct OperatorAction {
  std::string action;                 // "pause", "resume", "withdraw", "void-replay", …
  std::optional<std::uint64_t> game;  // omitted when absent
  std::optional<std::string> engine;  // omitted when absent
  std::string reason;
  friend bool operator==(const OperatorAction&, const OperatorAction&) = default;
};

struct StandingsSnapshot {
  std::vector<StandingRow> rows;
  friend bool operator==(const StandingsSnapshot&, const StandingsSnapshot&) = default;
};

struct TournamentFinished {
  std::vector<StandingRow> standings;
  std::string stop_cause;  // "completed", "max-games", "operator", "engine-failure", …
  Crosstable crosstable;   // empty at the end of a human tournament
  friend bool operator==(const TournamentFinished&, const TournamentFinished&) = default;
};

// Alternative index = kind index; do not reorder.
using Event = std::variant<TournamentStarted, RunEnvironmentCaptured, HumanPlayerRegistered, HumanRoundGenerated,
                           HumanRoundPublished, HumanAvailabilityChanged, HumanResultRecorded, HumanByeRecorded,
                           GameStarted, MovePlayed, GameEnded, EngineError, PairCompleted, SprtUpdate, ByeAwarded,
                           OperatorAction, StandingsSnapshot, TournamentFinished>;

inline constexpr std::size_t kEventKinds = 18;

// The "type" text of each kind, in index order.
inline constexpr std::array<std::string_view, kEventKinds> kEventTags = {
    "tournament_started",         "run_environment_captured", "human_player_registered", "human_round_generated",
    "human_round_published",      "human_availability_changed", "human_result_recorded", "human_bye_recorded",
    "game_started",               "move_played",              "game_ended",              "engine_error",
    "pair_completed",             "sprt_update",              "bye_awarded",             "operator_action",
    "standings_snapshot",         "tournament_finished",
};

// Bit i set: kind i is durable (reaches subscribers only once its line is synced).
inline constexpr std::uint32_t kDurableKinds = 0x2C4FF;

// One record of the stream.
struct LoggedEvent {
  std::uint64_t seq = 0;   // 0 for a run's first record, +1 per record, no gaps
  std::uint64_t t_ms = 0;  // monotonic milliseconds since the run's bus was made
  std::int64_t wall_ms = 0;  // Unix milliseconds (UTC)
  Event event;
  friend bool operator==(const LoggedEvent&, const LoggedEvent&) = default;
};

// ---------------------------------------------------------------------------
// Operations

inline std::string_view event_tag(const Event& event) { return kEventTags[event.index()]; }
inline bool is_durable(const Event& event) { return (kDurableKinds >> event.index()) & 1u; }

// The clock value of a move: a remaining time below 0 becomes 0, and −1 (a
// side without a clock) becomes the largest u64, 18446744073709551615.
std::uint64_t clock_ms_field(std::int64_t remaining_ms);
inline constexpr std::uint64_t kNoClock = ~std::uint64_t{0};

// Appends the record's compact JSON object (no line end) to `out`. Fails (a
// log error) when a required number is not finite, naming its path ("serializing
// event N: llr: NaN is not a finite number" in the store), because the line
// could not be read back; `out` then holds the object with null in its place,
// which must not be stored. An optional number that is not finite is null.
Result<> serialize_logged_event(const LoggedEvent& record, std::string& out);
// Appends an `OpeningInfo` object: "index", "source", then "fen" and "san_line" when present.
void serialize_opening_info(const OpeningInfo& opening, std::string& out);

// Makes every text inside the event valid UTF-8 (invalid bytes become U+FFFD),
// so that no line of the log is ever unreadable. The bus calls it on every emit.
void make_event_texts_valid(Event& event);

// For an operator action "withdraw" or "disqualify": the participant and the
// reason — "engine" and "reason" unchanged, or else "reason" split at its first
// ':' with both parts trimmed (an empty participant gives nothing).
std::optional<std::pair<std::string, std::string>> parse_withdrawal_action(const Event& event);

}  // namespace thandrosil
