// The records of an over-the-board tournament that its events carry: a
// registered player, one board of a round, one recorded result; and the two
// enums they use.
//
// Plain values. Their JSON forms (kebab-case keys, absent values as null)
// reach the event log: keys, texts and order must not change.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/json_keys.h"
#include "core/base/json_record.h"
#include "core/base/result.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types (enums stored by index in memory, by text on disk; do not reorder)

// A human player's availability for the next rounds.
enum class Availability : std::uint8_t { Active, ZeroPointBye, HalfPointBye, FullPointBye, Withdrawn };
inline constexpr std::array<std::string_view, 5> kAvailabilityTexts = {"active", "zero-point-bye", "half-point-bye",
                                                                       "full-point-bye", "withdrawn"};

// The result of one board.
enum class HumanResultKind : std::uint8_t {
  WhiteWin,
  Draw,
  BlackWin,
  WhiteForfeitWin,
  BlackForfeitWin,
  DoubleForfeit,
  AdjournedDrawForPairing,
};
inline constexpr std::array<std::string_view, 7> kHumanResultKindTexts = {"white-win",
                                                                          "draw",
                                                                          "black-win",
                                                                          "white-forfeit-win",
                                                                          "black-forfeit-win",
                                                                          "double-forfeit",
                                                                          "adjourned-draw-for-pairing"};

// A registered player ("player" of "human_player_registered").
struct HumanPlayerEvent {
  std::string id;
  std::string name;
  std::uint32_t tpn = 0;             // pairing number
  std::uint32_t rating = 0;          // 0 when none is configured
  std::optional<std::string> title;  // "GM", "IM", …; any text on reading
  std::optional<std::string> federation;
  std::optional<std::uint64_t> fide_id;  // key "fide-id"

  friend bool operator==(const HumanPlayerEvent&, const HumanPlayerEvent&) = default;
};

// One board of a generated round (an element of "pairings").
struct HumanPairingEvent {
  std::uint32_t board = 0;  // from 1
  std::string white;        // player ids
  std::string black;

  friend bool operator==(const HumanPairingEvent&, const HumanPairingEvent&) = default;
};

// One recorded or corrected board result ("result" of "human_result_recorded").
struct HumanResultEvent {
  std::uint32_t round = 0;
  std::uint32_t board = 0;
  std::string white;
  std::string black;
  HumanResultKind kind = HumanResultKind::Draw;
  bool reversed_colors = false;  // key "reversed-colors"
  std::uint32_t revision = 1;    // 1 for the first entry, one more per correction
  std::string reason;            // the arbiter's audit reason, possibly empty

  friend bool operator==(const HumanResultEvent&, const HumanResultEvent&) = default;
};

// ---------------------------------------------------------------------------
// Texts

inline std::string_view availability_text(Availability a) { return kAvailabilityTexts[static_cast<std::size_t>(a)]; }
inline std::string_view human_result_kind_text(HumanResultKind k) {
  return kHumanResultKindTexts[static_cast<std::size_t>(k)];
}

// ---------------------------------------------------------------------------
// Key tables (every key always written, absent values as null)

template <json::RecordOf<HumanPlayerEvent> R, typename V>
void visit_fields(R& p, V&& v) {
  v("id", p.id);
  v("name", p.name);
  v("tpn", p.tpn);
  v("rating", p.rating);
  v("title", p.title);
  v("federation", p.federation);
  v("fide-id", p.fide_id);
}

template <json::RecordOf<HumanPairingEvent> R, typename V>
void visit_fields(R& p, V&& v) {
  v("board", p.board);
  v("white", p.white);
  v("black", p.black);
}

template <json::RecordOf<HumanResultEvent> R, typename V>
void visit_fields(R& r, V&& v) {
  v("round", r.round);
  v("board", r.board);
  v("white", r.white);
  v("black", r.black);
  v("kind", r.kind);
  v("reversed-colors", r.reversed_colors);
  v("revision", r.revision);
  v("reason", r.reason);
}

template <>
struct json::RecordName<HumanPlayerEvent> {
  static constexpr std::string_view value = "HumanPlayerEvent";
};
template <>
struct json::RecordName<HumanPairingEvent> {
  static constexpr std::string_view value = "HumanPairingEvent";
};
template <>
struct json::RecordName<HumanResultEvent> {
  static constexpr std::string_view value = "HumanResultEvent";
};

constexpr std::span<const std::string_view> enum_texts_of(Availability) { return kAvailabilityTexts; }
constexpr std::span<const std::string_view> enum_texts_of(HumanResultKind) { return kHumanResultKindTexts; }

// ---------------------------------------------------------------------------
// JSON: the tables' objects (they cannot fail) and their strict readers

void write_human_player_event(std::string& out, const HumanPlayerEvent& player);
void write_human_pairing_event(std::string& out, const HumanPairingEvent& pairing);
void write_human_result_event(std::string& out, const HumanResultEvent& result);

TextResult<HumanPlayerEvent> read_human_player_event(const json::Value& value);
TextResult<HumanPairingEvent> read_human_pairing_event(const json::Value& value);
TextResult<HumanResultEvent> read_human_result_event(const json::Value& value);
TextResult<Availability> read_availability(const json::Value& value);

// ---------------------------------------------------------------------------
// Progress

// The results a tournament of `rounds` rounds can record: the boards of each
// round generated so far (`generated_boards` by round; a bye is no board),
// and `boards_per_round` (what its start planned, players ÷ 2) for each round
// not generated yet. The start's planned games count every round full, so a
// round with requested byes would leave results that can never be recorded.
std::uint64_t human_results_possible(std::uint32_t rounds, std::uint64_t boards_per_round,
                                     const std::map<std::uint32_t, std::uint64_t>& generated_boards);

}  // namespace thandrosil
