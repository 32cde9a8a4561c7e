#include "gui/session/completed_games.h"

namespace thandrosil {

CompletedGames::TextId CompletedGames::text_id(std::string_view text) {
  if (auto found = ids_.find(text); found != ids_.end()) return found->second;
  const auto id = static_cast<TextId>(texts_.size());
  texts_.emplace_back(text);
  ids_.emplace(texts_.back(), id);
  return id;
}

void CompletedGames::push_back(const GameSummary& game) {
  rows_.push_back(Row{game.game, game.round, game.plies, text_id(game.white), text_id(game.black), text_id(game.result),
                      text_id(game.reason), game.opening ? text_id(*game.opening) : kNoText, game.termination,
                      game.at_fault ? static_cast<std::uint8_t>(*game.at_fault) : kNoFault});
}

GameSummary CompletedGames::operator[](std::size_t index) const {
  const Row& row = rows_[index];
  GameSummary game{row.game,         row.round,        text(row.white), text(row.black),
                   text(row.result), text(row.reason), row.plies};
  if (row.opening != kNoText) game.opening = text(row.opening);
  game.termination = row.termination;
  if (row.at_fault != kNoFault) game.at_fault = static_cast<Side>(row.at_fault);
  return game;
}

std::vector<GameSummary> CompletedGames::to_vector() const {
  std::vector<GameSummary> games;
  games.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) games.push_back((*this)[i]);
  return games;
}

std::size_t CompletedGames::memory_bytes() const {
  std::size_t bytes = rows_.capacity() * sizeof(Row);
  for (const std::string& t : texts_) bytes += sizeof(std::string) + (t.capacity() > 15 ? t.capacity() + 1 : 0);
  // A node per text and the bucket array, as the standard library lays them out.
  bytes += ids_.size() * (sizeof(std::string_view) + sizeof(TextId) + 2 * sizeof(void*)) +
           ids_.bucket_count() * sizeof(void*);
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
