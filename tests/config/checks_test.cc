/*
 * Checks the rules a loaded tournament configuration must satisfy: tie-break criteria, FIDE Dutch
 * settings and human tournaments. Each table row loads a small document, passes it to one check
 * and compares the message, where an empty text means that it passed. Several rows break more than
 * one rule at once, which fixes the order in which the rules are applied. validate_human_config
 * also applies the other two checks and, on success, returns the players in seeding order.
 */
#include "core/config/checks.h"

#include <gtest/gtest.h>

#include "config/config_support.h"

namespace thandrosil {
namespace {

using testing_config::load;

// Turns a result into text for the tables: empty on success, otherwise the error without its
// "config error: " prefix. The prefix is cut by length, not compared.
template <typename T>
std::string message_of(const Result<T>& result) {
  return result ? "" : result.error().to_string().substr(std::string("config error: ").size());
}

// These keys belong to the top level, so this text must come before any table header in a combined
// document.
const std::string kHuman =
    "mode = \"human\"\nformat = \"swiss\"\npairing-system = \"fide-dutch-2026\"\ngames = 1\nrepeat = false\n";
// Bob's block comes last, so a line appended to this text becomes a setting of Bob.
const std::string kTwoPlayers = "[[player]]\nid = \"p1\"\nname = \"Ann\"\n[[player]]\nid = \"p2\"\nname = \"Bob\"\n";

TEST(ChecksTest, TieBreakRulesInOrder) {
  struct Case {
    std::string document;
    const char* message;
  };
  // A criterion listed twice is reported before the Buchholz rule, as the second row breaks both.
  // Buchholz-cut1 falls under the Buchholz rule as well, and Koya is found even when it is not the
  // first criterion. An unknown format is not this check's concern.
  const Case cases[] = {
      {"[tie-breaks]\nmode = \"shared\"\ncriteria = [\"wins\"]\n",
       "tie-breaks: shared mode cannot list ordering criteria"},
      {"format = \"round-robin\"\n[tie-breaks]\ncriteria = [\"wins\", \"buchholz\", \"wins\"]\n",
       "tie-breaks: each criterion may appear only once"},
      {"format = \"double-round-robin\"\n[tie-breaks]\ncriteria = [\"buchholz-cut1\"]\n",
       "tie-breaks: Buchholz must not be used for round-robin formats"},
      {"format = \"knockout\"\n[tie-breaks]\ncriteria = [\"koya\"]\n",
       "tie-breaks: Koya is only valid for round-robin formats"},
      {"format = \"swiss\"\n[tie-breaks]\ncriteria = [\"wins\", \"koya\"]\n",
       "tie-breaks: Koya is only valid for round-robin formats"},
      {"format = \"round-robin\"\n[tie-breaks]\ncriteria = [\"koya\", \"progressive\"]\n", ""},
      {"format = \"swiss\"\n", ""},
      {"format = \"round-robin\"\n", ""},
      {"format = \"match\"\n", ""},
      {"format = \"pyramid\"\n[tie-breaks]\nmode = \"shared\"\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(validate_tie_breaks(load(c.document))), c.message) << c.document;
}

TEST(ChecksTest, FideDutchSettings) {
  struct Case {
    const char* document;
    const char* message;
  };
  // The games and repeat rule comes before the one on reverse. Setting games = 1 alone still
  // fails, because repeat is on unless switched off. The bye is compared with a small tolerance:
  // 1.0000000000000002, the next double above 1, passes, but 1.0000001 does not.
  const Case cases[] = {
      {"games = 1\nrepeat = false\n", ""},
      {"games = 2\nrepeat = false\nreverse = true\n",
       "FIDE Dutch uses one game per pairing: set `games = 1` and `repeat = false`"},
      {"games = 1\n", "FIDE Dutch uses one game per pairing: set `games = 1` and `repeat = false`"},
      {"games = 1\nrepeat = false\nreverse = true\n", "FIDE Dutch assigns colours: set `reverse = false`"},
      {"games = 1\nrepeat = false\nswiss-bye = 0.5\n",
       "FIDE Dutch pairing-allocated byes are worth one point: set `swiss-bye = 1`"},
      {"games = 1\nrepeat = false\nswiss-bye = 1.0000001\n",
       "FIDE Dutch pairing-allocated byes are worth one point: set `swiss-bye = 1`"},
      {"games = 1\nrepeat = false\nswiss-bye = 1.0000000000000002\n", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(check_fide_dutch_settings(load(c.document))), c.message) << c.document;
}

TEST(ChecksTest, HumanTournamentsInOrder) {
  struct Case {
    std::string document;
    const char* message;
  };
  // The rows follow the order of the checks: mode, tie-breaks, format, pairing system, Dutch
  // settings, number of players, then the players themselves. A name made of ideographic spaces
  // counts as blank. Duplicate FIDE ids are found even with another player between them, while
  // players without one do not clash. Ids differ by case, and a federation code may be lower case.
  const Case cases[] = {
      {"[[player]]\nid = \" \"\nname = \"\"\n", "engine tournaments do not contain human players"},
      {kHuman + "[tie-breaks]\ncriteria = [\"koya\"]\n" + kTwoPlayers,
       "tie-breaks: Koya is only valid for round-robin formats"},
      {"mode = \"human\"\nformat = \"round-robin\"\n[tie-breaks]\ncriteria = [\"koya\"]\n",
       "human mode currently supports format `swiss` only"},
      {"mode = \"human\"\nformat = \"swiss\"\ngames = 2\nreverse = true\n",
       "human Swiss requires pairing-system `fide-dutch-2026`"},
      {"mode = \"human\"\nformat = \"swiss\"\npairing-system = \"fide-dutch-2026\"\ngames = 2\nreverse = true\n",
       "FIDE Dutch uses one game per pairing: set `games = 1` and `repeat = false`"},
      {kHuman + "[[player]]\nid = \"p1\"\nname = \"Ann\"\n", "at least two human players are required"},
      {kHuman + "[[player]]\nid = \"p1\"\nname = \"  \"\n[[player]]\nid = \"p2\"\nname = \"\\u3000\"\n",
       "every player needs a stable id and a name"},
      {kHuman + "[[player]]\nid = \"p1\"\nname = \"A\"\n[[player]]\nid = \"p1\"\nname = \"B\"\n",
       "duplicate player id 'p1'"},
      {kHuman + "[[player]]\nid = \"p1\"\nname = \"A\"\nfide-id = 7\n[[player]]\nid = \"p2\"\nname = \"B\"\n"
                "[[player]]\nid = \"p3\"\nname = \"C\"\nfide-id = 7\n",
       "duplicate FIDE id 7"},
      {kHuman + "[[player]]\nid = \"p1\"\nname = \"Ann\"\nfederation = \"BR\"\n" +
           kTwoPlayers.substr(kTwoPlayers.find("[[player]]", 1)),
       "player 'Ann': federation must be a three-letter code"},
      {kHuman + kTwoPlayers + "federation = \"BRAZ\"\n", "player 'Bob': federation must be a three-letter code"},
      {kHuman + kTwoPlayers + "federation = \"BR1\"\n", "player 'Bob': federation must be a three-letter code"},
      {kHuman + kTwoPlayers + "federation = \"bra\"\n", ""},
      {kHuman + "[[player]]\nid = \"p1\"\nname = \"A\"\n[[player]]\nid = \"P1\"\nname = \"B\"\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(validate_human_config(load(c.document))), c.message) << c.document;
}

TEST(ChecksTest, PlayersAreSeededByRatingTitleNameAndId) {
  // Higher ratings come first, then GM before IM before no title, then the lower-cased name, then
  // the id. Zed precedes both spellings of émile because é sorts after z, and those two names
  // become equal, so id g goes before h.
  const TournamentConfig config = load(kHuman +
                                       "[[player]]\nid = \"a\"\nname = \"GM\"\nrating = 2500\ntitle = \"GM\"\n"
                                       "[[player]]\nid = \"b\"\nname = \"none\"\nrating = 2500\n"
                                       "[[player]]\nid = \"c\"\nname = \"top\"\nrating = 2600\n"
                                       "[[player]]\nid = \"d\"\nname = \"IM\"\nrating = 2500\ntitle = \"IM\"\n"
                                       "[[player]]\nid = \"e\"\nname = \"bob\"\nrating = 100\n"
                                       "[[player]]\nid = \"f\"\nname = \"Alice\"\nrating = 100\n"
                                       "[[player]]\nid = \"h\"\nname = \"ÉMILE\"\nrating = 50\n"
                                       "[[player]]\nid = \"g\"\nname = \"émile\"\nrating = 50\n"
                                       "[[player]]\nid = \"i\"\nname = \"Zed\"\nrating = 50\n"
                                       // A capital sigma that ends a word lowers to its final form, which
                                       // sorts before the other; a sigma that starts one does not.
                                       "[[player]]\nid = \"j\"\nname = \"ΑΣΑ\"\nrating = 10\n"
                                       "[[player]]\nid = \"k\"\nname = \"ΑΣ→\"\nrating = 10\n"
                                       "[[player]]\nid = \"l\"\nname = \"Σ→\"\nrating = 5\n"
                                       "[[player]]\nid = \"m\"\nname = \"ΣΑ\"\nrating = 5\n");
  auto seeded = validate_human_config(config);
  ASSERT_TRUE(seeded) << seeded.error().to_string();
  std::string ids;
  for (const auto& player : *seeded) ids += player.id;
  // For k the final sigma sorts below j's ordinary one, giving k before j. For l and m both sigmas
  // are ordinary, so alpha against the arrow decides and m comes first.
  EXPECT_EQ(ids, "cadbfeighkjml");
  EXPECT_EQ(config.player.front().id, "a");  // the configuration keeps its order
}

}  // namespace
}  // namespace thandrosil
