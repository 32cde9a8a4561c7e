// The run's finished games in the order they ended, kept compact: the one
// list of the session that grows with every game, so a game costs a small
// fixed row and each text (names, results, endings, openings) is stored once
// however many games share it. Entries come back as whole `GameSummary`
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
  static constexpr TextId kNoText = ~TextId{0};
  struct Row {
    std::uint64_t game;
    std::uint32_t round;
    std::uint32_t plies;
    TextId white, black, result, reason, opening;  // opening: kNoText when absent
    TerminationReason termination;
    std::uint8_t at_fault;  // kNoFault, or the Side the standings charge with the fault
  };
  static constexpr std::uint8_t kNoFault = 0xff;

  TextId text_id(std::string_view text);
  const std::string& text(TextId id) const { return texts_[id]; }

  std::vector<Row> rows_;
  std::deque<std::string> texts_;  // a deque: the index's views stay valid as it grows
  std::unordered_map<std::string_view, TextId> ids_;
};

}  // namespace thandrosil
