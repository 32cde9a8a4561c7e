#include "core/tournament/tablebase.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace thandrosil {
namespace {

namespace fs = std::filesystem;

using testing::shared_tablebases;

#define REQUIRE_TABLES(folder)                                                                                    \
  do {                                                                                                            \
    if ((folder).empty()) GTEST_SKIP() << "no Syzygy tables in ../shared/tablebases (or $THANDROSIL_TABLEBASES)"; \
  } while (0)

// A fresh folder for the test, removed at the end.
class TablebaseTest : public ::testing::Test {
 protected:
  std::string folder(const std::string& name) const {
    fs::create_directories(dir_ / name);
    return (dir_ / name).string();
  }
  std::string init_error(std::vector<std::string> paths) const {
    auto handle = tablebase_init(paths, std::nullopt);
    return handle ? std::string("no error") : handle.error().payload_text();
  }
  static Position position(const std::string& fen) {
    auto parsed = parse_fen(fen, false);
    EXPECT_TRUE(parsed) << fen;
    return parsed ? *parsed : create_start_position();
  }

  testing::TempFolder temp_;
  const fs::path dir_ = temp_.path();
};

TEST_F(TablebaseTest, FoldersThatAreRefused) {
  const std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(init_error({missing}), "tb path '" + missing + "': No such file or directory");
  std::ofstream((dir_ / "file").string()) << "not a folder";
  EXPECT_EQ(init_error({(dir_ / "file").string()}), "tb path is not a directory");
  // The library splits its list at ':', so such a folder could never be read.
  EXPECT_EQ(init_error({folder("syzygy:3-4")}), "tb path contains a path-list separator");
  EXPECT_EQ(init_error({folder("tables\xff")}), "tb path must be UTF-8");
  // A folder without tables would set the library up to adjudicate nothing.
  EXPECT_EQ(init_error({folder("empty")}), "tablebase initialization failed");
  EXPECT_EQ(init_error({}), "tablebase initialization failed");
}

TEST_F(TablebaseTest, FoldersAreJoinedForTheLibraryAndReused) {
  const std::string tables = shared_tablebases();
  REQUIRE_TABLES(tables);
  const std::string empty = folder("empty");
  const std::vector<std::string> both = {empty, tables};
  auto handle = tablebase_init(both, 9);
  ASSERT_TRUE(handle) << handle.error().to_string();
  EXPECT_EQ(handle->folder_list(), fs::canonical(empty).string() + ":" + tables);
  EXPECT_EQ(handle->piece_limit(), 7u);
  // The tables come from the second folder of the list.
  EXPECT_EQ(tablebase_probe(*handle, position("8/8/8/3k4/8/8/8/KQ6 w - - 0 1")),
            (GameResult{GameOutcome::WhiteWins, TerminationReason::TbAdjudication, std::nullopt, std::nullopt}));

  // Another run with other folders takes the library over; the first run's
  // handle sets it up again with its own folders when it probes next.
  auto other = tablebase_init(std::vector<std::string>{tables}, std::nullopt);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->piece_limit(), 6u);
  EXPECT_TRUE(tablebase_probe(*handle, position("8/8/8/3k4/8/8/8/KQ6 b - - 0 1")));
  EXPECT_TRUE(tablebase_probe(*other, position("8/8/8/3k4/8/8/8/KQ6 b - - 0 1")));
  EXPECT_EQ(tablebase_init(std::vector<std::string>{tables}, 3)->piece_limit(), 3u);
}

TEST_F(TablebaseTest, Verdicts) {
  const std::string tables = shared_tablebases();
  REQUIRE_TABLES(tables);
  auto handle = tablebase_init(std::vector<std::string>{tables}, std::nullopt);
  ASSERT_TRUE(handle) << handle.error().to_string();
  auto three = tablebase_init(std::vector<std::string>{tables}, 3);
  ASSERT_TRUE(three);

  struct Case {
    const char* fen;
    std::optional<GameOutcome> outcome;
    const TablebaseHandle* with = nullptr;
  };
  const Case cases[] = {
      {"8/8/8/3k4/8/8/8/KQ6 w - - 0 1", GameOutcome::WhiteWins},  // KQvK, the winner to move
      {"8/8/8/3k4/8/8/8/KQ6 b - - 0 1", GameOutcome::WhiteWins},  // the loser to move
      {"8/8/8/3K4/8/8/8/kq6 w - - 0 1", GameOutcome::BlackWins},
      {"8/8/8/3k4/8/8/8/KB6 w - - 0 1", GameOutcome::Draw},        // KBvK
      {"8/8/8/3k4/8/8/8/KQ6 w - - 80 1", GameOutcome::WhiteWins},  // mate comes before the counter reaches 100
      {"8/8/8/3k4/8/8/8/KQ6 w - - 85 1", GameOutcome::Draw},       // a cursed win: mate only past the 50-move rule
      {"8/8/8/3k4/8/8/8/KR6 b - - 90 1", GameOutcome::Draw},       // a blessed loss
      {"8/8/8/3k4/8/8/8/KQ6 w - - 150 1", GameOutcome::Draw},      // the counter is capped at 100
      {"8/8/8/3k4/8/8/8/KQR4r w - - 0 1", std::nullopt},           // five men: beyond the 3-4 man tables
      {"8/8/8/3k4/8/8/8/KQ5r w - - 0 1", std::nullopt, &*three},   // four men beyond a limit of 3
      {"8/8/8/3k4/8/8/8/KQ6 w - - 0 1", GameOutcome::WhiteWins, &*three},
      {"8/8/8/3k4/8/8/8/R3K3 w Q - 0 1", std::nullopt},  // KRvK with a castling right left
      {"8/8/8/3k4/8/8/8/R3K3 w - - 0 1", GameOutcome::WhiteWins},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<GameResult> result = tablebase_probe(c.with ? *c.with : *handle, position(c.fen));
    ASSERT_EQ(result.has_value(), c.outcome.has_value()) << c.fen;
    if (!result) continue;
    EXPECT_EQ(*result, (GameResult{*c.outcome, TerminationReason::TbAdjudication, std::nullopt, std::nullopt}))
        << c.fen;
  }
}

TEST_F(TablebaseTest, EnPassantSquareOnlyForALegalCapture) {
  struct Case {
    const char* fen;
    unsigned square;
  };
  const Case cases[] = {
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", 43},  // e5xd6
      {"4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 2", 19},  // e4xd3
      {"4k3/8/8/8/3P4/8/8/4K3 b - d3 0 2", 0},    // no pawn to take
      {"8/8/8/KPp4r/8/8/8/4k3 w - c6 0 2", 0},    // b5xc6 would leave the king in check
      {"4k3/8/8/3pP3/8/8/8/4K3 w - - 0 2", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tablebase_ep_square(position(c.fen)), c.square) << c.fen;
}

}  // namespace
}  // namespace thandrosil
