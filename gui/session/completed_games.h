// The run's finished games in the order they ended, kept compact: the one
// list of the session that grows with every game, so a game costs a row of
// 16 bytes (its number, round and plies, and which of the distinct
// combinations of players, result, ending and opening it has) and each text
// and combination is stored once however many games share it. Entries come back as whole `GameSummary`
// values.
//
// Threads: none of its own; it lives in the session state, under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/session/records.h"

namespace thandrosil {

class CompletedGames {
 public:
  // --- Adding
  void push_back(const GameSummary& game);

  // --- Reading
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // The game at `index` (0 is the first to end), whole. Requires: index < size().
  GameSummary operator[](std::size_t index) const;
  // Every game, in order.
  std::vector<GameSummary> to_vector() const;
  operator std::vector<GameSummary>() const { return to_vector(); }  // NOLINT: reads as the list it stands for

  // The bytes the list holds: rows, texts and the index of the texts.
  std::size_t memory_bytes() const;

  friend bool operator==(const CompletedGames& list, const std::vector<GameSummary>& games);

 private:
  using TextId = std::uint32_t;
  using KindId = std::uint32_t;
  static constexpr TextId kNoText = ~TextId{0};
  static constexpr std::uint8_t kNoFault = 0xff;
  // What games have in common: their players, result, ending and opening,
  // each distinct combination stored once.
  struct Kind {
    TextId white, black, result, reason, opening;  // opening: kNoText when absent
    TerminationReason termination;
    std::uint8_t at_fault;  // kNoFault, or the Side the standings charge with the fault
    friend bool operator==(const Kind&, const Kind&) = default;
  };
  struct KindHash {
    std::size_t operator()(const Kind& kind) const;
  };
  // What each game has of its own, in 16 bytes. A game number from 2^32 on
  // or plies from kWidePlies on do not fit: such a row holds kWidePlies and
  // its numbers are in `wide_`.
  struct Row {
    std::uint32_t game;
    std::uint32_t round;
    KindId kind;
    std::uint16_t plies;
  };
  static constexpr std::uint16_t kWidePlies = 0xffff;
  struct Wide {
    std::uint64_t game;
    std::uint32_t plies;
  };

  TextId text_id(std::string_view text);
  const std::string& text(TextId id) const { return texts_[id]; }

  // A deque: it grows block by block, never by doubling an array it copies.
  std::deque<Row> rows_;
  std::unordered_map<std::size_t, Wide> wide_;  // by row index
  std::vector<Kind> kinds_;
  std::unordered_map<Kind, KindId, KindHash> kind_ids_;
  std::deque<std::string> texts_;  // a deque: the index's views stay valid as it grows
  std::unordered_map<std::string_view, TextId> ids_;
};

}  // namespace thandrosil
