// The events of a run and the record of the stream: `Event`, one of 18 kinds,
// and `LoggedEvent`, an event with its sequence number and two times. One
// `LoggedEvent` is one line of `events.jsonl` (format: doc/event-log.md), the
// payload the interface receives, and what replay gives back.
//
// Plain values. A record made by the bus is shared read-only between threads.
// The kinds' order and tags (each kind's `kKind`, here) and their keys and
// omission rules (one key table per kind, core/events/event_fields.h) reach
// disk: never change them.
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
#include "core/platform/hardware.h"
#include "core/records/human_records.h"
#include "core/records/opening_info.h"
#include "core/records/resources.h"
#include "core/records/results.h"
#include "core/records/standings.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// What each kind declares beside its fields

// Durable: the line is written, flushed and synced before any subscriber sees
// the record. Flushed: the line goes to the operating system with the
// writer's next batch (within a few milliseconds) and is synced by the next
// durable line.
enum class Durability : bool { Flushed, Durable };

// A kind's `kKind`: the "type" text of its lines and its durability.
struct EventKind {
  std::string_view tag;
  Durability durability;
};

// ---------------------------------------------------------------------------
// The kinds, in index order

struct TournamentStarted {
  static constexpr EventKind kKind{"tournament_started", Durability::Durable};
  std::string name;
  std::vector<std::string> participants;
  std::uint64_t seed = 0;
  std::string format;                          // the format's text, or "swiss / FIDE Dutch 2026"
  std::optional<std::uint64_t> planned_games;  // omitted when absent
  friend bool operator==(const TournamentStarted&, const TournamentStarted&) = default;
};

struct RunEnvironmentCaptured {
  static constexpr EventKind kKind{"run_environment_captured", Durability::Durable};
  HardwareProfile hardware;
  ResourcePlan resources;
  friend bool operator==(const RunEnvironmentCaptured&, const RunEnvironmentCaptured&) = default;
};

struct HumanPlayerRegistered {
  static constexpr EventKind kKind{"human_player_registered", Durability::Durable};
  HumanPlayerEvent player;
  friend bool operator==(const HumanPlayerRegistered&, const HumanPlayerRegistered&) = default;
};

struct HumanRoundGenerated {
  static constexpr EventKind kKind{"human_round_generated", Durability::Durable};
  std::uint32_t round = 0;
  std::string rules;
  std::vector<HumanPairingEvent> pairings;
  std::optional<std::string> pairing_bye;  // a player id; written as null when absent
  friend bool operator==(const HumanRoundGenerated&, const HumanRoundGenerated&) = default;
};

struct HumanRoundPublished {
  static constexpr EventKind kKind{"human_round_published", Durability::Durable};
  std::uint32_t round = 0;
  friend bool operator==(const HumanRoundPublished&, const HumanRoundPublished&) = default;
};

struct HumanAvailabilityChanged {
  static constexpr EventKind kKind{"human_availability_changed", Durability::Durable};
  std::string participant;  // a player id
  Availability availability = Availability::Active;
  friend bool operator==(const HumanAvailabilityChanged&, const HumanAvailabilityChanged&) = default;
};

struct HumanResultRecorded {
  static constexpr EventKind kKind{"human_result_recorded", Durability::Durable};
  HumanResultEvent result;
  friend bool operator==(const HumanResultRecorded&, const HumanResultRecorded&) = default;
};

struct HumanByeRecorded {
  static constexpr EventKind kKind{"human_bye_recorded", Durability::Durable};
  std::uint32_t round = 0;
  std::string participant;  // a player id
  std::string kind;         // "U", "H", "F" or "Z"
  std::int32_t points_half = 0;
  friend bool operator==(const HumanByeRecorded&, const HumanByeRecorded&) = default;
};

struct GameStarted {
  static constexpr EventKind kKind{"game_started", Durability::Flushed};
  std::uint64_t game = 0;
  std::uint32_t round = 0;
  std::uint64_t pair = 0;
  std::string white;
  std::string black;
  std::optional<OpeningInfo> opening;    // omitted when absent
  std::optional<std::string> start_fen;  // omitted when absent
  bool chess960 = false;                 // written only when true
  friend bool operator==(const GameStarted&, const GameStarted&) = default;
};

struct MovePlayed {
  static constexpr EventKind kKind{"move_played", Durability::Flushed};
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
  static constexpr EventKind kKind{"game_ended", Durability::Durable};
  std::uint64_t game = 0;
  std::uint32_t round = 0;
  std::uint64_t pair = 0;
  std::string white;
  std::string black;
  GameResult result;
  std::uint32_t plies = 0;
  std::string final_fen;
  bool armageddon = false;  // a knockout's armageddon game, whose draw counts as Black's win; written only when true
  friend bool operator==(const GameEnded&, const GameEnded&) = default;
};

struct EngineError {
  static constexpr EventKind kKind{"engine_error", Durability::Flushed};
  std::optional<std::uint64_t> game;  // omitted when absent
  std::string engine;
  std::string kind;  // "start", "restart", "illegal-move", "crash", "stall", "protocol"
  std::string detail;
  friend bool operator==(const EngineError&, const EngineError&) = default;
};

struct PairCompleted {
  static constexpr EventKind kKind{"pair_completed", Durability::Flushed};
  std::uint64_t pair = 0;
  std::string first_white;
  std::string other;
  double points_first = 0.0;
  friend bool operator==(const PairCompleted&, const PairCompleted&) = default;
};

struct SprtUpdate {
  static constexpr EventKind kKind{"sprt_update", Durability::Flushed};
  double llr = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  std::uint64_t games = 0;
  friend bool operator==(const SprtUpdate&, const SprtUpdate&) = default;
};

struct ByeAwarded {
  static constexpr EventKind kKind{"bye_awarded", Durability::Durable};
  std::uint32_t round = 0;
  std::string participant;
  double points = 0.0;
  friend bool operator==(const ByeAwarded&, const ByeAwarded&) = default;
};

struct OperatorAction {
  static constexpr EventKind kKind{"operator_action", Durability::Durable};
  std::string action;                 // "pause", "resume", "withdraw", "void-replay", …
  std::optional<std::uint64_t> game;  // omitted when absent
  std::optional<std::string> engine;  // omitted when absent
  std::string reason;
  friend bool operator==(const OperatorAction&, const OperatorAction&) = default;
};

struct StandingsSnapshot {
  static constexpr EventKind kKind{"standings_snapshot", Durability::Flushed};
  std::vector<StandingRow> rows;
  friend bool operator==(const StandingsSnapshot&, const StandingsSnapshot&) = default;
};

struct TournamentFinished {
  static constexpr EventKind kKind{"tournament_finished", Durability::Durable};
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

inline constexpr std::size_t kEventKinds = std::variant_size_v<Event>;

// The kinds' `kKind` entries gathered in index order.
template <typename... Kinds>
constexpr std::array<std::string_view, sizeof...(Kinds)> event_tags_of(const std::variant<Kinds...>*) {
  return {Kinds::kKind.tag...};
}
template <typename... Kinds>
constexpr std::uint32_t durable_kinds_of(const std::variant<Kinds...>*) {
  static_assert(sizeof...(Kinds) <= 32, "one bit per kind");
  std::uint32_t mask = 0;
  std::uint32_t bit = 1;
  ((mask |= Kinds::kKind.durability == Durability::Durable ? bit : 0u, bit <<= 1), ...);
  return mask;
}

// The "type" text of each kind, in index order.
inline constexpr std::array<std::string_view, kEventKinds> kEventTags =
    event_tags_of(static_cast<const Event*>(nullptr));

// Bit i set: kind i is durable (reaches subscribers only once its line is synced).
inline constexpr std::uint32_t kDurableKinds = durable_kinds_of(static_cast<const Event*>(nullptr));

// One record of the stream.
struct LoggedEvent {
  std::uint64_t seq = 0;     // 0 for a run's first record, +1 per record, no gaps
  std::uint64_t t_ms = 0;    // monotonic milliseconds since the run's bus was made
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
// so that no line of the log is ever unreadable: every text field the kind's
// key table reaches, nested records, optionals and lists included. The bus
// calls it on every emit.
void make_event_texts_valid(Event& event);

// For an operator action "withdraw" or "disqualify": the participant and the
// reason — "engine" and "reason" unchanged, or else "reason" split at its first
// ':' with both parts trimmed (an empty participant gives nothing).
std::optional<std::pair<std::string, std::string>> parse_withdrawal_action(const Event& event);

}  // namespace thandrosil
