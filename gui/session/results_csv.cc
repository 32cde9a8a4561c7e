/*
 * Turns a copy of the run's state into comma-separated lines and hands the joined text to one file
 * replacement. `write_results_csv` takes the run's fields and the ended games within one locked
 * block, so standings and game lines describe the same moment. The helpers work only on their
 * arguments, making one line or cell each. The sections differ in column count, so the first cell
 * tells a reader which layout a line has.
 */
#include "gui/session/results_csv.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/result.h"
#include "core/base/text.h"
#include "core/platform/exclusive_file.h"
#include "gui/session/snapshot.h"
#include "gui/session/state.h"

namespace thandrosil {

namespace {

// Tie-break columns come from the first row alone, while `standings_line` writes whatever its own
// row holds. The rows must therefore share the same criteria in the same order, or values land
// under the wrong heading.
std::string standings_header(const std::vector<StandingRow>& standings) {
  std::string line = "standings,rank,shared_rank,name,points,games,wins,losses,draws,elo,time_losses,crashes,illegal";
  if (!standings.empty()) {
    for (const TieBreakValue& value : standings.front().tie_breaks) {
      line += ',';
      line += tie_break_code(value.criterion);
    }
  }
  return line;
}

std::string standings_line(const StandingRow& row) {
  // An absent Elo leaves a bare empty cell, so later columns keep their places: two wins and a
  // draw without one give 2.5,3,2,0,1,,0,0,0 after the name.
  std::string line =
      fmt::format("standings,{},{},{},{},{},{},{},{},{},{},{},{}", row.rank, row.shared_rank ? "true" : "false",
                  csv_text(row.name), csv_number(row.points), row.games, row.wins, row.losses, row.draws,
                  row.elo ? csv_number(*row.elo) : "", row.time_losses, row.crashes, row.illegal);
  for (const TieBreakValue& value : row.tie_breaks) {
    line += ',';
    line += csv_number(value.value);
  }
  return line;
}

// An absent opening becomes a quoted empty cell, the same as an opening with empty text.
std::string game_line(const GameSummary& game) {
  return fmt::format("games,{},{},{},{},{},{},{},{}", game.game, game.round, csv_text(game.white), csv_text(game.black),
                     csv_text(game.result), csv_text(game.reason), game.plies, csv_text(game.opening.value_or("")));
}

}  // namespace

std::string_view tie_break_code(TieBreakCriterion criterion) {
  switch (criterion) {
    case TieBreakCriterion::DirectEncounter:
      return "DE";
    case TieBreakCriterion::BuchholzCut1:
      return "BH-C1";
    case TieBreakCriterion::Buchholz:
      return "BH";
    case TieBreakCriterion::SonnebornBerger:
      return "SB";
    case TieBreakCriterion::Wins:
      return "WIN";
    case TieBreakCriterion::BlackWins:
      return "BWG";
    case TieBreakCriterion::Koya:
      return "KOYA";
    case TieBreakCriterion::Progressive:
      return "PS";
    case TieBreakCriterion::TournamentPairingNumber:
      return "TPN";
  }
  return "";
}

std::string csv_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation without a precision is the shortest that reads back; the
  // longest double (about 1.8e308) takes 309 digits before the point.
  char buffer[400];
  // Very small values need room too: -2.2250738585072014e-308 takes a sign, "0." and 324 decimals,
  // 327 characters in all. The output has no terminating zero, so `written.ptr` marks its end.
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

// Working byte by byte is enough for UTF-8, where a quote's byte never occurs inside a longer
// sequence. A line feed in the text stays in the cell, so one record can span several lines of the
// file.
std::string csv_text(std::string_view text) {
  std::string cell = "\"";
  for (char c : text) {
    if (c == '"') cell += '"';
    cell += c;
  }
  cell += '"';
  return cell;
}

std::string_view results_verdict(const StatusSnapshot& run) {
  // Comes first because a failed write outranks even a decided SPRT or a finished run.
  if (run.persistence_failure) return "recording failed; result incomplete";
  if (run.sprt) {
    if (run.sprt->llr >= run.sprt->upper) return "H1 accepted";
    // Every comparison with NaN is false, so without the explicit test a NaN ratio would fall
    // through to "H0 accepted". A ratio exactly on the lower bound does accept H0.
    if (std::isnan(run.sprt->llr) || run.sprt->llr > run.sprt->lower) return "inconclusive";
    return "H0 accepted";
  }
  if (run.finished) return "completed";
  return "in progress";
}

std::string results_csv_text(const StatusSnapshot& run, const std::vector<GameSummary>& games) {
  const std::optional<RunStats> stats = compute_run_stats(run);
  std::vector<std::string> lines;
  // The 11 are the opening header, eight metadata lines and the two section headers; 4 standings
  // rows and 12 games reserve 27.
  lines.reserve(11 + run.standings.size() + games.size());
  lines.emplace_back("section,key,value");
  lines.push_back("metadata,application," + csv_text(kApplicationVersion));
  lines.push_back("metadata,platform," + csv_text(kResultsCsvPlatform));
  lines.push_back("metadata,event," + csv_text(run.event_name));
  lines.push_back(fmt::format("metadata,seed,{}", run.seed));
  lines.push_back("metadata,format," + csv_text(run.format));
  lines.push_back("metadata,stop_cause," + csv_text(run.stop_cause.value_or("")));
  lines.push_back("metadata,score," + (stats ? csv_number(stats->score) : std::string()));
  lines.push_back("metadata,verdict," + csv_text(results_verdict(run)));
  lines.push_back(standings_header(run.standings));
  for (const StandingRow& row : run.standings) lines.push_back(standings_line(row));
  lines.emplace_back("games,game,round,white,black,result,termination,plies,opening");
  for (const GameSummary& game : games) lines.push_back(game_line(game));
  std::string text = join(lines, "\n");
  text += '\n';
  return text;
}

TextResult<void> write_results_csv(const Session& session, std::string_view path) {
  // 1. The copy, under the lock.
  StatusSnapshot run;
  std::vector<GameSummary> games;
  {
    // The guard lasts to the end of this block.
    auto state = lock_slot(session.state);
    run = copy_state_for_snapshot(*state);
    games = state->ended_games.to_vector();
  }
  // 2.-3. The text, outside it.
  const std::string text = results_csv_text(run, games);
  // 4. One write.
  const auto failed = [&](const Error& error) {
    return tl::unexpected(fmt::format("writing {}: {}", path, error.payload_text()));
  };
  // Through a new file renamed over the old: a full disk leaves the old file whole.
  if (Result<> written = platform::replace_file(std::filesystem::path(std::string(path)), text); !written) {
    return failed(written.error());
  }
  return {};
}

}  // namespace thandrosil
