/*
 * Keeps a list of finished games in little memory and rebuilds a summary when one is read.
 * Appending stores each distinct text once under a number, each distinct combination of texts,
 * termination and fault once as a kind, then a short row with the game's own numbers and its kind.
 * Reading goes back from row to kind to texts. These numbers are positions, so stored entries must
 * keep their places.
 */
#include "gui/session/completed_games.h"

#include <functional>

namespace thandrosil {

std::size_t CompletedGames::KindHash::operator()(const Kind& kind) const {
  std::size_t hash = 0;
  for (std::uint64_t part :
       {std::uint64_t{kind.white}, std::uint64_t{kind.black}, std::uint64_t{kind.result}, std::uint64_t{kind.reason},
        std::uint64_t{kind.opening}, std::uint64_t{static_cast<std::uint8_t>(kind.termination)},
        std::uint64_t{kind.at_fault}}) {
    // Multiplying before each mix makes the order of the parts count, so swapped colours normally
    // hash differently.
    hash = hash * 1000003u ^ std::hash<std::uint64_t>{}(part);
  }
  return hash;
}

CompletedGames::TextId CompletedGames::text_id(std::string_view text) {
  if (auto found = ids_.find(text); found != ids_.end()) return found->second;
  const auto id = static_cast<TextId>(texts_.size());
  texts_.emplace_back(text);
  // The key views the stored copy, not the caller's text, so stored strings must not move.
  ids_.emplace(texts_.back(), id);
  return id;
}

void CompletedGames::push_back(const GameSummary& game) {
  const Kind kind{text_id(game.white),
                  text_id(game.black),
                  text_id(game.result),
                  text_id(game.reason),
                  game.opening ? text_id(*game.opening) : kNoText,
                  game.termination,
                  game.at_fault ? static_cast<std::uint8_t>(*game.at_fault) : kNoFault};
  auto [found, added] = kind_ids_.try_emplace(kind, static_cast<KindId>(kinds_.size()));
  if (added) kinds_.push_back(kind);
  // A ply count equal to the marker goes wide too, or its row would be misread. Game 4294967296
  // with 80 plies gets a row with number 0 and the marker; wide_ holds both true values.
  const bool wide = game.game > 0xffffffffu || game.plies >= kWidePlies;
  // Keyed by the index the new row is about to get, so this must precede the push.
  if (wide) wide_.emplace(rows_.size(), Wide{game.game, game.plies});
  rows_.push_back(Row{static_cast<std::uint32_t>(game.game), game.round, found->second,
                      wide ? kWidePlies : static_cast<std::uint16_t>(game.plies)});
}

// `index` must be below the number of rows.
GameSummary CompletedGames::operator[](std::size_t index) const {
  const Row& row = rows_[index];
  const Kind& kind = kinds_[row.kind];
  GameSummary game{row.game,          row.round,         text(kind.white), text(kind.black),
                   text(kind.result), text(kind.reason), row.plies};
  if (row.plies == kWidePlies) {
    const Wide& wide = wide_.at(index);
    game.game = wide.game;
    game.plies = wide.plies;
  }
  if (kind.opening != kNoText) game.opening = text(kind.opening);
  game.termination = kind.termination;
  if (kind.at_fault != kNoFault) game.at_fault = static_cast<Side>(kind.at_fault);
  return game;
}

std::vector<GameSummary> CompletedGames::to_vector() const {
  std::vector<GameSummary> games;
  games.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) games.push_back((*this)[i]);
  return games;
}

std::size_t CompletedGames::memory_bytes() const {
  // The deque's blocks of 512 bytes, each with its pointer in the deque's map.
  constexpr std::size_t kBlock = 512;
  constexpr std::size_t kRowsPerBlock = kBlock / sizeof(Row);
  // The extra block covers a partly filled last one; an empty list counts one.
  const std::size_t blocks = rows_.size() / kRowsPerBlock + 1;
  std::size_t bytes = blocks * (kBlock + sizeof(void*));
  // A node per entry and the bucket array of each index, as the standard library lays them out.
  const auto index_bytes = [](const auto& index, std::size_t entry) {
    return index.size() * (entry + 2 * sizeof(void*)) + index.bucket_count() * sizeof(void*);
  };
  bytes += index_bytes(wide_, sizeof(std::size_t) + sizeof(Wide));
  bytes += kinds_.capacity() * sizeof(Kind) + index_bytes(kind_ids_, sizeof(Kind) + sizeof(KindId));
  // Up to 15 characters sit inside the string object; a capacity of 30 adds 31 bytes, terminator
  // included.
  for (const std::string& t : texts_) bytes += sizeof(std::string) + (t.capacity() > 15 ? t.capacity() + 1 : 0);
  bytes += index_bytes(ids_, sizeof(std::string_view) + sizeof(TextId));
  return bytes;
}

bool operator==(const CompletedGames& list, const std::vector<GameSummary>& games) {
  if (list.size() != games.size()) return false;
  for (std::size_t i = 0; i < games.size(); ++i) {
    if (list[i] != games[i]) return false;
  }
  return true;
}

}  // namespace thandrosil
