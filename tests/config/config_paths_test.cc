// The paths a run folder records: inputs made absolute against the folder
// the program was started in, outputs joined to the run folder.
#include "core/config/config_paths.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Builds an engine with just the fields that hold paths; the others keep their defaults. An
// argument left out stays absent, which is not the same as an empty string.
EngineConfig engine_with(std::optional<std::string> cmd, std::optional<std::string> dir = std::nullopt,
                         std::optional<std::string> book = std::nullopt) {
  EngineConfig engine;
  engine.cmd = std::move(cmd);
  engine.dir = std::move(dir);
  engine.book = std::move(book);
  return engine;
}

TEST(AnchorInputPaths, MakesEveryRelativeInputAbsoluteAndLeavesBareCommandsToPath) {
  TournamentConfig config;
  // Four shapes of command: relative with a folder, bare name, explicit "./", and absolute. A
  // slash makes a command a path; "stockfish" has none and is left for the PATH lookup.
  config.engine = {engine_with("engines/sf", "work", "books/a.bin"), engine_with("stockfish"), engine_with("./sf"),
                   engine_with("/usr/games/toga2", "/tmp", "/books/b.bin")};
  config.kibitzer = {engine_with("kib/k")};
  config.each = engine_with(std::nullopt, std::nullopt, "each.bin");
  config.pairing_engine = "tools/bbpPairings";
  // The optional section must exist before its file can be set through the arrow.
  config.openings = OpeningsConfig{};
  config.openings->file = "suites/o.epd";
  config.pairings_file = "pairings.txt";
  config.tb = TbConfig{{"tb/345", "/abs/tb"}, std::nullopt};
  config.output.pgn = "games.pgn";

  // Changes the record in place, so the expectations below read the same object.
  anchor_input_paths(config, "/start");

  EXPECT_EQ(config.engine[0].cmd, "/start/engines/sf");
  EXPECT_EQ(config.engine[0].dir, "/start/work");
  EXPECT_EQ(config.engine[0].book, "/start/books/a.bin");
  EXPECT_EQ(config.engine[1].cmd, "stockfish");
  // The two parts are joined without being normalized, so the "./" stays in the middle.
  EXPECT_EQ(config.engine[2].cmd, "/start/./sf");
  EXPECT_EQ(config.engine[3].cmd, "/usr/games/toga2");
  EXPECT_EQ(config.engine[3].dir, "/tmp");
  EXPECT_EQ(config.engine[3].book, "/books/b.bin");
  EXPECT_EQ(config.kibitzer[0].cmd, "/start/kib/k");
  EXPECT_EQ(config.each->book, "/start/each.bin");
  // An absent command stays absent and does not turn into the start folder.
  EXPECT_EQ(config.each->cmd, std::nullopt);
  EXPECT_EQ(config.pairing_engine, "/start/tools/bbpPairings");
  EXPECT_EQ(config.openings->file, "/start/suites/o.epd");
  EXPECT_EQ(config.pairings_file, "/start/pairings.txt");
  EXPECT_EQ(config.tb->path, (std::vector<std::string>{"/start/tb/345", "/abs/tb"}));
  // Outputs belong to the run folder, not to the start folder.
  EXPECT_EQ(config.output.pgn, "games.pgn");

  // The pairing engine follows the same rule as engine commands: "tools/bbpPairings" was anchored
  // above, the bare name is not.
  TournamentConfig bare;
  bare.pairing_engine = "bbpPairings";
  anchor_input_paths(bare, "/start");
  EXPECT_EQ(bare.pairing_engine, "bbpPairings");
}

TEST(PlaceRunOutputs, JoinsRelativeOutputsToTheRunFolder) {
  TournamentConfig config;
  config.output.pgn = "out/games.pgn";
  config.output.epd = "/elsewhere/games.epd";
  // A lone "-" is not treated as a file name and must come through unjoined.
  config.output.jsonl = "-";
  config.output.live_pgn = "live.pgn";

  place_run_outputs(config, "runs/a");

  // The run folder is recorded as given, still relative; the joined outputs are therefore relative
  // too.
  EXPECT_EQ(config.output.dir, "runs/a");
  EXPECT_EQ(config.output.pgn, "runs/a/out/games.pgn");
  EXPECT_EQ(config.output.epd, "/elsewhere/games.epd");
  EXPECT_EQ(config.output.jsonl, "-");
  EXPECT_EQ(config.output.live_pgn, "runs/a/live.pgn");
}

}  // namespace
}  // namespace thandrosil
