// The closed sets of values a tournament configuration holds, with their texts.
//
// Each enum is written as one fixed kebab-case text (player titles in upper
// case) in configuration files, in the configuration's JSON form, and wherever
// the value shows up outside the configuration (standings, resource plans, the
// event log). The texts reach disk and the interface: never change them, and
// keep the declaration order, which is also the order of the allowed texts in
// error messages. Everything here is constant data and pure functions, safe
// from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/field_errors.h"

namespace thandrosil {

// ---- The enums, each in declaration order ----

enum class TournamentMode : std::uint8_t { Engine, Human };
enum class FormatKind : std::uint8_t {
  Match,
  RoundRobin,
  DoubleRoundRobin,
  Gauntlet,
  Pyramid,
  Swiss,
  Knockout,
  Scheduled
};
enum class SwissPairingSystem : std::uint8_t { ScoreSwissLegacy, FideDutch2026 };
enum class DutchPairingBackend : std::uint8_t { BbpPairings, BuiltinPreview };
enum class InitialColor : std::uint8_t { White, Black };
enum class VariantKind : std::uint8_t { Standard, Chess960, Dfrc };
enum class Proto : std::uint8_t { Uci, Cecp, Auto };
enum class RestartMode : std::uint8_t { Auto, On, Off };
enum class BookFormat : std::uint8_t { Epd, Pgn, Polyglot };
enum class BookOrder : std::uint8_t { Sequential, Random };
enum class AdvancePolicy : std::uint8_t { Default, Encounter, Round };
enum class ExhaustionPolicy : std::uint8_t { Wrap, Reshuffle, Stop };
enum class EloModel : std::uint8_t { Logistic, Normalized };
enum class PlayerTitle : std::uint8_t { GM, IM, WGM, FM, WIM, CM, WFM, WCM };
enum class ProcessPriority : std::uint8_t { Idle, BelowNormal, Normal, AboveNormal, High };
enum class AffinityMode : std::uint8_t { Off, Compact, Spread };
enum class TieBreakMode : std::uint8_t { Shared, Ordered };
enum class TieBreakCriterion : std::uint8_t {
  DirectEncounter,
  BuchholzCut1,
  Buchholz,
  SonnebornBerger,
  Wins,
  BlackWins,
  Koya,
  Progressive,
  TournamentPairingNumber,
};

// ---- The texts of each enum ----

// EnumTraits<E>::texts lists the texts in declaration order; type_name is the
// name a JSON type error quotes ("enum FormatKind"), empty for the five enums
// that have none.
template <typename E>
struct EnumTraits;

namespace detail {
template <typename... Texts>
constexpr std::array<std::string_view, sizeof...(Texts)> enum_text_list(Texts... texts) {
  return {std::string_view(texts)...};
}
}  // namespace detail

#define THANDROSIL_ENUM_TRAITS(Enum, TypeName, ...)                    \
  template <>                                                          \
  struct EnumTraits<Enum> {                                            \
    static constexpr auto texts = detail::enum_text_list(__VA_ARGS__); \
    static constexpr std::string_view type_name = TypeName;            \
  };

THANDROSIL_ENUM_TRAITS(TournamentMode, "enum TournamentMode", "engine", "human")
THANDROSIL_ENUM_TRAITS(FormatKind, "enum FormatKind", "match", "round-robin", "double-round-robin", "gauntlet",
                       "pyramid", "swiss", "knockout", "scheduled")
THANDROSIL_ENUM_TRAITS(SwissPairingSystem, "enum SwissPairingSystem", "score-swiss-legacy", "fide-dutch-2026")
THANDROSIL_ENUM_TRAITS(DutchPairingBackend, "enum DutchPairingBackend", "bbp-pairings", "builtin-preview")
THANDROSIL_ENUM_TRAITS(InitialColor, "enum InitialColor", "white", "black")
THANDROSIL_ENUM_TRAITS(VariantKind, "enum VariantKind", "standard", "chess960", "dfrc")
THANDROSIL_ENUM_TRAITS(Proto, "", "uci", "cecp", "auto")
THANDROSIL_ENUM_TRAITS(RestartMode, "", "auto", "on", "off")
THANDROSIL_ENUM_TRAITS(BookFormat, "", "epd", "pgn", "polyglot")
THANDROSIL_ENUM_TRAITS(BookOrder, "enum BookOrder", "sequential", "random")
THANDROSIL_ENUM_TRAITS(AdvancePolicy, "enum AdvancePolicy", "default", "encounter", "round")
THANDROSIL_ENUM_TRAITS(ExhaustionPolicy, "enum ExhaustionPolicy", "wrap", "reshuffle", "stop")
THANDROSIL_ENUM_TRAITS(EloModel, "enum EloModel", "logistic", "normalized")
THANDROSIL_ENUM_TRAITS(PlayerTitle, "", "GM", "IM", "WGM", "FM", "WIM", "CM", "WFM", "WCM")
THANDROSIL_ENUM_TRAITS(ProcessPriority, "enum ProcessPriority", "idle", "below-normal", "normal", "above-normal",
                       "high")
THANDROSIL_ENUM_TRAITS(AffinityMode, "enum AffinityMode", "off", "compact", "spread")
THANDROSIL_ENUM_TRAITS(TieBreakMode, "enum TieBreakMode", "shared", "ordered")
THANDROSIL_ENUM_TRAITS(TieBreakCriterion, "", "direct-encounter", "buchholz-cut1", "buchholz", "sonneborn-berger",
                       "wins", "black-wins", "koya", "progressive", "tournament-pairing-number")

#undef THANDROSIL_ENUM_TRAITS

// True for the eighteen configuration enums.
template <typename E>
concept ConfigEnum = std::is_enum_v<E> && requires { EnumTraits<E>::texts; };

// ---- Operations ----

// Every text of the enum, in declaration order.
template <ConfigEnum E>
constexpr std::span<const std::string_view> enum_texts() {
  return EnumTraits<E>::texts;
}

// The number of values of the enum.
template <ConfigEnum E>
constexpr std::size_t enum_count() {
  return EnumTraits<E>::texts.size();
}

// The text of a value. Requires: the value is one of the declared ones.
template <ConfigEnum E>
constexpr std::string_view to_text(E value) {
  return EnumTraits<E>::texts[static_cast<std::size_t>(value)];
}

// The same for the key tables of records that hold the enum (core/base/json_fields.h).
template <ConfigEnum E>
constexpr std::span<const std::string_view> enum_texts_of(E) {
  return EnumTraits<E>::texts;
}

// The value whose text equals `text` byte for byte (no trimming, no case
// folding, no aliases, no numbers); nothing otherwise.
template <ConfigEnum E>
constexpr std::optional<E> from_text(std::string_view text) {
  const auto& texts = EnumTraits<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The value at a declaration index; nothing when the index is out of range.
template <ConfigEnum E>
constexpr std::optional<E> from_index(std::size_t index) {
  if (index >= EnumTraits<E>::texts.size()) return std::nullopt;
  return static_cast<E>(index);
}

// The JSON type name quoted by type errors ("enum FormatKind"); empty when the
// enum has none (Proto, RestartMode, BookFormat, PlayerTitle, TieBreakCriterion).
template <ConfigEnum E>
constexpr std::string_view enum_type_name() {
  return EnumTraits<E>::type_name;
}

// "unknown variant `{}`, expected …" listing every text of the enum; the
// message a reader gives for a text that is none of them.
template <ConfigEnum E>
std::string unknown_variant_text(std::string_view text) {
  return unknown_variant_message(text, enum_texts<E>());
}

// The value names shown in debug form inside messages ("BelowNormal", "Random",
// "Dfrc"); three enums have them.
std::string_view debug_name(ProcessPriority value);
std::string_view debug_name(BookOrder value);
std::string_view debug_name(VariantKind value);

}  // namespace thandrosil
