// The record of one finished engine game, as the game runner builds it.
//
// A worker's game runner fills a `GameRecord` and sends it to the run loop,
// which books the result and appends the game to the PGN and EPD output
// (core/openings/pgn_output.h reads exactly this type). It lives here, beside
// its lowest reader, so the game output need not reach up to the runner that
// writes it. Plain values: copied or moved between threads freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/config/time_control.h"
#include "core/engine/eval_info.h"
#include "core/records/opening_info.h"
#include "core/records/results.h"

namespace thandrosil {

// What the worker tells the game runner about one game; copied unchanged into its record.
struct GameSpec {
  // The run's draw adjudication settings.
  struct DrawSettings {
    std::uint32_t movenumber = 0;
    std::uint32_t movecount = 0;
    std::uint32_t score = 0;  // centipawns
    friend bool operator==(const DrawSettings&, const DrawSettings&) = default;
  };
  // The run's resign adjudication settings.
  struct ResignSettings {
    std::uint32_t movecount = 0;
    std::uint32_t score = 0;  // centipawns, as configured: up to 2^32 - 1
    bool twosided = false;
    friend bool operator==(const ResignSettings&, const ResignSettings&) = default;
  };

  std::optional<OpeningInfo> opening;  // the opening the game starts from
  std::optional<DrawSettings> draw;
  std::optional<std::uint32_t> maxmoves;
  std::uint64_t game = 0;  // game number, from 1 per run
  std::uint64_t pair = 0;  // encounter number
  std::optional<ResignSettings> resign;
  std::uint32_t round = 0;
  bool armageddon = false;  // the game is an armageddon game of a knockout tie-break

  friend bool operator==(const GameSpec&, const GameSpec&) = default;
};

// One ply of a game; the field names are those of the `move_played` event.
struct PlyRecord {
  std::optional<EvalInfo> eval;  // the engine's report; absent for opening and book plies
  std::string uci;
  std::string san;
  std::uint64_t ms_used = 0;   // charged to the mover's clock; 0 for opening and book plies
  std::int64_t clock_ms = -1;  // the mover's shown time after the move; -1 when it has no clock
  std::uint32_t ply = 0;       // 1-based, counted from the game's start position
  Side side = Side::White;     // the side that moved
  bool book = false;           // an opening ply or an engine-book ply

  friend bool operator==(const PlyRecord&, const PlyRecord&) = default;
};

// A finished (or voided) game.
struct GameRecord {
  TimeControl white_time_control;  // as played, after any scaling by the worker
  TimeControl black_time_control;
  std::string white_name;  // the engines' configured names
  std::string black_name;
  std::vector<PlyRecord> plies;  // every ply in order: opening, book and engine moves
  std::string final_fen;
  GameSpec spec;
  GameResult result;
  std::optional<std::string> start_fen;  // absent for the standard start position
  bool chess960 = false;                 // played with Chess960 castling

  friend bool operator==(const GameRecord&, const GameRecord&) = default;
};

}  // namespace thandrosil
