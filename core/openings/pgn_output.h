// The game output of a run: one PGN game and one EPD result line per finished game.
//
// Only the run loop's thread writes these files, one game after the other; the
// files are only ever appended to and are created (with their folders) on first
// use. Only a resume reads the PGN back, to tell the run's own games by the
// text written here (core/tournament/pgn_recovery.h); chess databases and
// tools read it too, so the text keeps to the PGN export rules: fixed tag
// order, movetext lines of at most 80 columns, brace comments that cannot end
// early.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/records/game_record.h"

namespace thandrosil {

// What the run loop passes with every game.
struct PgnHeader {
  // The `whitepov` setting of the engine that played each side in this game:
  // that engine's scores are from White's point of view.
  struct PointOfView {
    bool white = false;
    bool black = false;
  };

  std::string event = "Thandrosil tournament";  // the configuration's `event`
  std::string site = "?";                       // the configuration's `site`
  PointOfView white_pov;
  bool pgn_pv = false;  // add the principal variation to move comments
  // The configuration's `armageddon`: every game of the run is scored by
  // armageddon rules, as a knockout's armageddon game is (its record's mark).
  bool armageddon = false;
};

// --- Files ---

// Appends write_pgn_game's text to the file, creating it and its parent folders.
// Io error on failure, naming the step and the file ("writing {path}: {cause}");
// a partial write is not rolled back.
Result<void> append_pgn_game(const std::filesystem::path& path, const PgnHeader& header, const GameRecord& record);

// Appends the game's EPD result line, creating the file and its parent folders.
// Io error on failure, named as append_pgn_game's.
Result<void> append_epd_result(const std::filesystem::path& path, const GameRecord& record);

// --- Texts ---

// The PGN text of the game: tags, an empty line, the movetext, an empty line.
// The Date tag is today's local date. A game scored by armageddon rules, whose
// draw counts as Black's win, ends its tags with Armageddon "1"; its Result
// stays the game's own.
std::string write_pgn_game(const PgnHeader& header, const GameRecord& record);

// The EPD result line: the final position's first four FEN fields and a c0
// operation with the result and how the game ended, ending in a line break.
std::string write_epd_result(const GameRecord& record);

// The movetext line filler: adds `piece` to the current `line`, moving full
// lines to `output`, so no line exceeds 80 columns unless one word does.
void wrap_pgn_lines(std::string& output, std::string& line, std::string_view piece);

}  // namespace thandrosil
