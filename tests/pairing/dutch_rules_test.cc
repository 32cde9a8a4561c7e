/*
 * Checks the pairing rules on small fields built by hand and, for the opponent order, on random
 * ones. Helpers make players and histories, input_of wraps them into a round input, and that input
 * goes either to the input check or into a DutchField, which the rules are then asked about. The
 * rules name players by their index in the input's list, not by pairing number. input_of takes the
 * list by value, so later changes to the players need a new input and field. The colour preference
 * tests need no field: they read a history alone.
 */
#include "core/pairing/dutch_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace thandrosil {
namespace {

constexpr Side W = Side::White;
constexpr Side B = Side::Black;

// The id comes from the pairing number given here and stays when a test changes tpn later, so
// error texts still name 'p1' or 'p2'.
DutchPlayer player(std::uint32_t tpn, std::int32_t score = 0) {
  DutchPlayer p;
  p.id = fmt::format("p{}", tpn);
  p.name = p.id;
  p.tpn = tpn;
  p.score = score;
  return p;
}

// Games played over the board with the given colours, oldest first, against
// players outside the field (the rules of one player read only colours).
std::vector<DutchHistoryEntry> played(std::initializer_list<Side> colours) {
  std::vector<DutchHistoryEntry> history;
  std::uint32_t round = 0;
  // Rounds are numbered from 1 in the order given.
  for (Side s : colours) history.push_back({std::nullopt, ++round, 1, true, s, std::nullopt, 4});
  return history;
}

// A game of round `round` between two players of the list, both histories.
void game(std::vector<DutchPlayer>& players, std::uint32_t round, std::size_t white, std::size_t black,
          bool over_the_board = true) {
  // Writes both sides, since the input check refuses a game that one player lacks. The opponent is
  // stored by id, so ids must be set before the call. With over_the_board false neither side gets
  // a colour.
  players[white].history.push_back(
      {players[black].id, round, 1, over_the_board, over_the_board ? std::optional(W) : std::nullopt, std::nullopt, 4});
  players[black].history.push_back(
      {players[white].id, round, 1, over_the_board, over_the_board ? std::optional(B) : std::nullopt, std::nullopt, 4});
}

// The defaults, round 2 of 9, leave one past round for histories and stay clear of the final
// round, where topscorers get other colour rules.
DutchRoundInput input_of(std::vector<DutchPlayer> players, std::uint32_t round = 2, std::uint32_t rounds = 9) {
  return DutchRoundInput{std::move(players), round, rounds, InitialColor::White};
}

// ---------------------------------------------------------------------------
// Colour preferences

TEST(DutchRulesTest, ColourPreferenceFromThePlayedColours) {
  struct Case {
    std::vector<Side> colours;  // oldest first
    std::optional<Side> colour;
    PreferenceStrength strength;
    std::int32_t difference;
  };
  // The difference is whites minus blacks. Two equal colours at the end make the preference
  // absolute even at a small difference: B, W, W is +1 and wants black. A difference of two
  // outweighs the last games: B, B, B, B, W, W is 2 - 4 = -2 and still wants white. At 0 the wish
  // is mild, for the opposite of the last colour.
  const std::vector<Case> cases = {
      {{}, std::nullopt, PreferenceStrength::None, 0},
      {{W, B}, W, PreferenceStrength::Mild, 0},
      {{B, W}, B, PreferenceStrength::Mild, 0},
      {{W}, B, PreferenceStrength::Strong, 1},
      {{B}, W, PreferenceStrength::Strong, -1},
      {{W, B, W}, B, PreferenceStrength::Strong, 1},
      {{W, W}, B, PreferenceStrength::Absolute, 2},
      {{B, B}, W, PreferenceStrength::Absolute, -2},
      {{B, W, W}, B, PreferenceStrength::Absolute, 1},
      {{B, B, B, B, W, W}, W, PreferenceStrength::Absolute, -2},
      {{W, W, W, W, B, B}, W, PreferenceStrength::Absolute, 2},
      {{W, W, B, W}, B, PreferenceStrength::Absolute, 2},
  };
  for (const Case& c : cases) {
    std::vector<DutchHistoryEntry> history;
    // A stored vector can't be passed to played(), which takes an initializer_list, so the same
    // entries are built here.
    for (std::size_t i = 0; i < c.colours.size(); ++i) {
      history.push_back({std::nullopt, static_cast<std::uint32_t>(i + 1), 1, true, c.colours[i], std::nullopt, 4});
    }
    EXPECT_EQ(colour_preference(history), (ColourPreference{c.colour, c.strength, c.difference}))
        << "case of " << c.colours.size() << " games, difference " << c.difference;
  }
}

TEST(DutchRulesTest, OnlyGamesPlayedOverTheBoardGiveColours) {
  // A forfeit that kept its colour and a bye: neither counts.
  std::vector<DutchHistoryEntry> history = played({W});
  // Counted, this white would make two running, an absolute preference at difference 2; the
  // expected result stays strong at 1.
  history.push_back({"x", 2, 2, false, W, std::nullopt, 4});
  history.push_back({std::nullopt, 3, 2, false, std::nullopt, FloatDirection::Down, 0});
  EXPECT_EQ(colour_preference(history), (ColourPreference{B, PreferenceStrength::Strong, 1}));
}

// ---------------------------------------------------------------------------
// Input checks

TEST(DutchRulesTest, InputChecksRefuseBadInput) {
  // Gives every case a fresh pair, so one case's change can't leak into the next.
  const auto two = [] { return std::vector<DutchPlayer>{player(1), player(2)}; };
  struct Case {
    std::string name;
    DutchRoundInput input;
    std::string error;  // empty: accepted
  };
  std::vector<Case> cases;
  cases.push_back({"valid", input_of(two(), 1, 1), ""});
  cases.push_back({"round 0", input_of(two(), 0, 5), "invalid FIDE Dutch round input"});
  cases.push_back({"round above rounds", input_of(two(), 6, 5), "invalid FIDE Dutch round input"});
  cases.push_back({"one player", input_of({player(1)}, 1, 5), "invalid FIDE Dutch round input"});
  {
    auto players = two();
    players[1].status = Availability::Withdrawn;
    cases.push_back({"withdrawn players count for the minimum", input_of(players, 1, 5), ""});
  }
  {
    auto players = two();
    players[1].id = "p1";
    cases.push_back({"repeated id", input_of(players), "FIDE Dutch input needs unique non-empty ids and TPNs"});
  }
  {
    auto players = two();
    players[0].id.clear();
    cases.push_back({"empty id", input_of(players), "FIDE Dutch input needs unique non-empty ids and TPNs"});
  }
  {
    auto players = two();
    players[1].tpn = 1;
    cases.push_back({"repeated tpn", input_of(players), "FIDE Dutch input needs unique non-empty ids and TPNs"});
  }
  {
    auto players = two();
    // Zero is treated like other pairing numbers: one player may have it, and the refusal comes
    // when a second one repeats it.
    players[0].tpn = 0;
    cases.push_back({"one pairing number 0", input_of(players), ""});
    players[1].tpn = 0;
    cases.push_back(
        {"two pairing numbers 0", input_of(players), "FIDE Dutch input needs unique non-empty ids and TPNs"});
  }
  const std::string inconsistent = "FIDE Dutch input has inconsistent histories: ";
  {
    auto players = two();
    players[0].history.push_back({"p9", 1, 2, true, W, std::nullopt, 4});
    cases.push_back(
        {"unknown opponent", input_of(players), inconsistent + "'p1' met unknown opponent 'p9' in round 1"});
  }
  {
    auto players = two();
    players[0].history.push_back({"p1", 1, 2, true, W, std::nullopt, 4});
    cases.push_back({"met itself", input_of(players), inconsistent + "'p1' met itself in round 1"});
  }
  {
    auto players = two();
    players[0].history.push_back({"p2", 1, 2, true, W, std::nullopt, 4});
    cases.push_back(
        {"one-sided game", input_of(players), inconsistent + "'p1' met 'p2' in round 1, but 'p2' has no such game"});
  }
  {
    auto players = two();
    game(players, 1, 0, 1);
    // The other side is matched by opponent and round together: p2 does have a game against p1,
    // but of round 2, so p1's round 1 finds no partner. Pairing round 3 puts both rounds in the
    // past.
    players[1].history[0].round = 2;
    cases.push_back({"rounds disagree", input_of(players, 3, 9),
                     inconsistent + "'p1' met 'p2' in round 1, but 'p2' has no such game"});
  }
  {
    auto players = two();
    game(players, 1, 0, 1);
    // The colours still fit, white against black, so the played flag is the one thing that
    // differs.
    players[1].history[0].played = false;
    cases.push_back({"played on one side only", input_of(players),
                     inconsistent + "'p1' and 'p2' disagree whether their game of round 1 was played"});
  }
  {
    auto players = two();
    game(players, 1, 0, 1);
    players[1].history[0].colour = W;
    cases.push_back(
        {"same colours", input_of(players), inconsistent + "'p1' and 'p2' both had white in their game of round 1"});
  }
  {
    auto players = two();
    // Two absent colours are equal as values, yet they must not be taken for the same-colour clash
    // of the case before.
    game(players, 1, 0, 1, false);
    cases.push_back({"a forfeit without colours", input_of(players), ""});
  }
  for (const Case& c : cases) {
    const auto got = check_dutch_input(c.input);
    if (c.error.empty()) {
      // The streamed message is evaluated when the check fails and not otherwise, so error() is
      // not called on an accepted input.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().payload_text();
    } else {
      // Stops here if the input was accepted, because the checks below read error().
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().kind(), ErrorKind::Config) << c.name;
      EXPECT_EQ(got.error().payload_text(), c.error) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// One pair

TEST(DutchRulesTest, AbsoluteCriteria) {
  std::vector<DutchPlayer> players = {player(1, 2), player(2, 2), player(3, 0), player(4, 0)};
  game(players, 1, 0, 2);         // p1-p3 played
  game(players, 1, 1, 3, false);  // p2-p4 forfeited
  {
    const auto input = input_of(players);
    const DutchField field(input);
    EXPECT_FALSE(players_can_meet(field, 0, 2)) << "no second game";
    EXPECT_FALSE(players_can_meet(field, 2, 0));
    EXPECT_TRUE(players_can_meet(field, 1, 3)) << "a forfeited pairing may be repeated";
  }
  // p5 and p6 both had black twice: both must have white.
  players.push_back(player(5, 4));
  players.push_back(player(6, 4));
  // These blacks are against outsiders, so p5 and p6 have not met and the colours alone decide
  // about the pair.
  players[4].history = played({B, B});
  players[5].history = played({B, B});
  {
    const auto input = input_of(players, 3, 9);
    const DutchField field(input);
    // One of the two would have to take a third black, whichever way the colours fall, so outside
    // the final round the pair is ruled out and allocation finds nothing.
    EXPECT_FALSE(players_can_meet(field, 4, 5)) << "two absolute preferences for white";
    EXPECT_FALSE(evaluate_pair(field, 4, 5, W).has_value()) << "p6 would have a third black";
    EXPECT_FALSE(allocate_pair_colours(field, 4, 5).has_value());
  }
  {
    // The final round: both lead with 4 half-points of 4 and may meet; the
    // third black of the one on black is counted, not forbidden.
    const auto input = input_of(players, 3, 3);
    const DutchField field(input);
    EXPECT_TRUE(field.topscorer(4));
    EXPECT_FALSE(field.topscorer(2));
    EXPECT_TRUE(players_can_meet(field, 4, 5));
    const auto q = evaluate_pair(field, 4, 5, W);
    ASSERT_TRUE(q.has_value());
    // White goes to p5, so the costs are p6's: its third black running is the repeat, and -2 - 1 =
    // -3 goes beyond a difference of two, which is the excess.
    EXPECT_EQ(q->topscorer_colour_repeats, 1u);
    EXPECT_EQ(q->topscorer_colour_excess, 1u) << "p6 at colour difference -3";
    EXPECT_EQ(q->preference_misses, 1u);
    // A missed absolute preference counts here as well as in preference_misses.
    EXPECT_EQ(q->strong_preference_misses, 1u);
  }
}

TEST(DutchRulesTest, ColourRulesOutsideTopscorerPairs) {
  std::vector<DutchPlayer> players = {player(1), player(2), player(3)};
  // Four whites and two blacks give +2. The last games are B, W, so the refusal of white below
  // comes from the difference and not from a run of three.
  players[0].history = played({W, B, W, W, B, W});  // difference +2, last two differ
  // One white and two blacks give just -1, so here it is the run that forbids black.
  players[1].history = played({W, B, B});           // two blacks running
  const auto input = input_of(players, 7, 9);
  const DutchField field(input);
  EXPECT_FALSE(evaluate_pair(field, 0, 2, W).has_value()) << "a difference of +3";
  EXPECT_TRUE(evaluate_pair(field, 0, 2, B).has_value());
  EXPECT_FALSE(evaluate_pair(field, 1, 2, B).has_value()) << "a third black running";
  EXPECT_TRUE(evaluate_pair(field, 1, 2, W).has_value());
  // p1 can't take white and p2 can't take black, which leaves one assignment: p1 black, p2 white.
  const auto only = allocate_pair_colours(field, 0, 1);
  ASSERT_TRUE(only.has_value());
  EXPECT_TRUE(only->a_black);
}

TEST(DutchRulesTest, FloatRepeatsCountAgainstTheLastTwoEntries) {
  std::vector<DutchPlayer> players = {player(1, 4), player(2, 2), player(3, 2), player(4, 0)};
  // p1: the pairing-allocated bye last round (a downfloat), an upfloat before.
  players[0].history = {{std::nullopt, 1, 2, false, std::nullopt, FloatDirection::Up, 4},
                        {std::nullopt, 2, 2, false, std::nullopt, FloatDirection::Down, 0}};
  // p4: floated up two rounds back, not last round.
  players[3].history = {{std::nullopt, 1, 0, false, std::nullopt, FloatDirection::Up, 4},
                        {std::nullopt, 2, 0, false, std::nullopt, std::nullopt, 4}};
  const auto input = input_of(players, 3, 9);
  const DutchField field(input);
  // p1 has 4 against 2 and floats down, as it did last round: one repeat, at difference 4 - 2 = 2.
  // Its entry two rounds back is an upfloat, which doesn't count against a downfloat.
  const auto down = evaluate_pair(field, 0, 1, W);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->downfloat_repeats, 1u);
  EXPECT_EQ(down->downfloat_repeat_differences, std::vector<std::int32_t>{2});
  EXPECT_EQ(down->downfloat_repeats_two_back, 0u);
  EXPECT_EQ(down->upfloat_repeats, 0u);
  const auto up = evaluate_pair(field, 2, 3, W);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->upfloat_repeats, 0u) << "p3 has no history; p4 floats down here";
  // The lower-scored player is named first here. Who floats up follows from the scores, not from
  // the argument order, and the difference stays positive: 4 - 0 = 4. p4's earlier upfloat lies in
  // round 1, so it goes into the two-back fields.
  const auto four_up = evaluate_pair(field, 3, 0, W);
  ASSERT_TRUE(four_up.has_value());
  EXPECT_EQ(four_up->upfloat_repeats_two_back, 1u);
  EXPECT_EQ(four_up->upfloat_two_back_differences, std::vector<std::int32_t>{4});
  EXPECT_EQ(four_up->score_differences, std::vector<std::int32_t>{4});
}

TEST(DutchRulesTest, ColourAllocationOfOnePair) {
  struct Case {
    std::string name;
    std::vector<Side> a, b;  // oldest first
    std::int32_t score_a, score_b;
    std::uint32_t tpn_a, tpn_b;
    InitialColor initial;
    bool a_black;
  };
  // When preferences clash, the stronger wins: W, B leaves a mild wish for white and a single B a
  // strong one, so b gets white. With no games at all, the higher-ranked player takes the initial
  // colour if its pairing number is odd and the other colour if it is even; in the last row that
  // player is b with 3, so a gets black.
  const std::vector<Case> cases = {
      // Both strong white; most recent first a B,W,B and b B,W,W,B,B differ
      // first at the third game, where a had black: a now has white.
      {"alternate at the most recent difference", {B, W, B}, {B, B, W, W, B}, 0, 0, 1, 2, InitialColor::White, false},
      {"both preferences granted", {W}, {B}, 0, 0, 1, 2, InitialColor::White, true},
      {"the stronger preference", {W, B}, {B}, 0, 0, 1, 2, InitialColor::White, true},
      // Both strong black with nothing to alternate from: the higher-ranked
      // player (p1) gets its black, whatever the parity says.
      {"the higher-ranked player's preference", {W}, {W, B, W}, 0, 0, 1, 2, InitialColor::White, true},
      {"the higher-ranked by score", {W}, {W, B, W}, 0, 2, 1, 2, InitialColor::White, false},
      {"round 1, odd number, initial white", {}, {}, 0, 0, 1, 4, InitialColor::White, false},
      {"round 1, odd number, initial black", {}, {}, 0, 0, 1, 4, InitialColor::Black, true},
      {"round 1, even number, initial white", {}, {}, 0, 0, 2, 5, InitialColor::White, true},
      {"round 1, the higher-ranked is b", {}, {}, 0, 0, 5, 3, InitialColor::White, true},
  };
  for (const Case& c : cases) {
    std::vector<DutchPlayer> players = {player(c.tpn_a, c.score_a), player(c.tpn_b, c.score_b)};
    // The entries all carry round 0, so the order of the colours comes from their position in the
    // history alone.
    for (Side s : c.a) players[0].history.push_back({std::nullopt, 0, 1, true, s, std::nullopt, 4});
    for (Side s : c.b) players[1].history.push_back({std::nullopt, 0, 1, true, s, std::nullopt, 4});
    // Even the cases named round 1 are paired as round 9: empty histories lead to the initial
    // colour, not the round number.
    DutchRoundInput input = input_of(players, 9, 9);
    input.initial_color = c.initial;
    const DutchField field(input);
    const auto got = allocate_pair_colours(field, 0, 1);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->a_black, c.a_black) << c.name;
    // The quality must belong to the colours chosen, since preference misses can differ between
    // the two assignments of one pair.
    EXPECT_EQ(got->quality, *evaluate_pair(field, 0, 1, c.a_black ? B : W)) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Score groups and orders

TEST(DutchRulesTest, TranspositionDistanceInAGroupOfSix) {
  std::vector<DutchPlayer> players;
  for (std::uint32_t tpn = 1; tpn <= 6; ++tpn) players.push_back(player(tpn, 2));
  // p7 has a lower score, so the first player's group stays at six.
  players.push_back(player(7, 0));
  const auto input = input_of(players);
  const DutchField field(input);
  const std::vector<std::size_t> remaining = {0, 1, 2, 3, 4, 5, 6};
  // Entry 0 is the player being paired and is not read. The lower half, p4 to p6, counts up from
  // its first player at 0. Opponents from the upper half come after those: the values fit group
  // size + half size - position, 6 + 3 - 2 = 7 for p3 and 6 + 3 - 1 = 8 for p2. p7, outside the
  // group, has 0.
  const std::vector<std::uint32_t> distances = {0, 8, 7, 0, 1, 2, 0};
  for (std::size_t x = 1; x < remaining.size(); ++x) {
    EXPECT_EQ(transposition_distance(field, remaining, x), (Transposition{distances[x], field.facts(x).tpn}))
        << "position " << x;
  }
  std::vector<std::size_t> order;
  for (const Candidate& c : opponent_order(field, remaining)) order.push_back(c.player);
  // p7 comes last in spite of its distance 0, because the score difference is compared first.
  EXPECT_EQ(order, (std::vector<std::size_t>{3, 4, 5, 2, 1, 6}));
  // The second player of the group is in the upper half of what remains
  // once the first two are paired, and so on: recomputed from the unpaired.
  const std::vector<std::size_t> later = {1, 2, 4, 5};
  // The third argument is a player's index, not a position in the list. With four left the halves
  // are 1, 2 and 4, 5, so player 4 has distance 0, and player 2, at position 1 of the upper half,
  // has 4 + 2 - 1 = 5.
  EXPECT_EQ(transposition_distance(field, later, 4).distance, 0u);
  EXPECT_EQ(transposition_distance(field, later, 2).distance, 5u);
}

// The opponent order built by the rules is the order the keys give, on
// random fields: score difference, transposition distance, pairing number.
TEST(DutchRulesTest, OpponentOrderFollowsItsKeys) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<DutchPlayer> players;
    const std::uint32_t n = std::uniform_int_distribution<std::uint32_t>(2, 30)(rng);
    for (std::uint32_t i = 0; i < n; ++i) {
      // Pairing numbers 1, 4, 7 and so on are unique but differ from the indices, so a mix-up of
      // the two would show. Five possible scores among up to 30 players make ties and shared score
      // groups common.
      players.push_back(player(i * 3 + 1, std::uniform_int_distribution<std::int32_t>(0, 4)(rng)));
    }
    const auto input = input_of(players);
    const DutchField field(input);
    std::vector<std::size_t> remaining;
    for (std::size_t i = 0; i < n; ++i) {
      // Index 0 always stays, so the list is never empty; the others stay about three times in
      // four, which leaves gaps as earlier pairings would.
      if (i == 0 || rng() % 4 != 0) remaining.push_back(i);
    }
    // The list goes to the order functions in rank order, with the player to be paired in front.
    // This also makes `top` the highest score, so the differences in the key are never negative.
    std::sort(remaining.begin(), remaining.end(), [&](auto a, auto b) { return ranks_before(field, a, b); });
    if (remaining.size() < 2) continue;
    std::vector<std::size_t> expected(remaining.begin() + 1, remaining.end());
    const std::int32_t top = field.facts(remaining[0]).score;
    std::sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
      const auto key = [&](std::size_t x) {
        // Tuples compare from left to right. The unique pairing numbers settle the last ties, so
        // exactly one order is right.
        return std::tuple(top - field.facts(x).score, transposition_distance(field, remaining, x).distance,
                          field.facts(x).tpn);
      };
      return key(a) < key(b);
    });
    std::vector<std::size_t> got;
    for (const Candidate& c : opponent_order(field, remaining)) {
      got.push_back(c.player);
      // The distance attached to a candidate must equal the one computed directly, so the two ways
      // of getting it can't drift apart.
      EXPECT_EQ(c.transposition, transposition_distance(field, remaining, c.player));
    }
    EXPECT_EQ(got, expected) << "trial " << trial;
  }
}

TEST(DutchRulesTest, RankingByeAndBoardOrders) {
  std::vector<DutchPlayer> players = {player(1, 6), player(2, 6), player(3, 6), player(4, 4),
                                      player(5, 5), player(6, 5), player(7, 5)};
  players[5].history = {{std::nullopt, 1, 0, false, std::nullopt, std::nullopt, 3}};  // one unplayed round
  const auto input = input_of(players);
  const DutchField field(input);
  EXPECT_TRUE(ranks_before(field, 0, 1));
  EXPECT_TRUE(ranks_before(field, 2, 4)) << "score first";
  EXPECT_TRUE(bye_before(field, 3, 4)) << "lowest score first";
  EXPECT_TRUE(bye_before(field, 6, 5)) << "fewer unplayed rounds first";
  EXPECT_TRUE(bye_before(field, 6, 4)) << "then the higher pairing number";
  EXPECT_TRUE(board_before(field, 0, 1, 2, 3)) << "6-6 before 6-4";
  // Both pairs add up to 10, so the higher score within the pair, 6 against 5, must count before
  // the sum.
  EXPECT_TRUE(board_before(field, 2, 3, 4, 5)) << "6-4 before 5-5";
  // Both boards are 6-5, whichever player is named first. The first holds p1 and the second p2 as
  // the higher-ranked player, so the first board goes ahead.
  EXPECT_TRUE(board_before(field, 5, 0, 1, 4)) << "equal scores: the smaller pairing number";
  EXPECT_FALSE(board_before(field, 1, 4, 5, 0));
}

TEST(DutchRulesTest, QualityOrderComparesListsLargestFirstAndPrefixesSmaller) {
  // Both values are changed step by step, so each check relies on the fields left by the steps
  // before it, and the order of the steps matters.
  PairQuality a, b;
  a.score_differences = {2, 0};
  b.score_differences = {2, 0, 0};
  EXPECT_TRUE(compare_quality(a, b) < 0);
  // Both lists now add up to 2, but the first entries decide, 2 against 1: the lists are compared
  // entry by entry, not summed.
  b.score_differences = {1, 1};
  EXPECT_TRUE(compare_quality(a, b) > 0);
  b.score_differences = {2, 0};
  b.preference_misses = 1;
  // A single preference miss outweighs three strong ones, since the fields are compared in turn
  // and not added together.
  a.strong_preference_misses = 3;
  EXPECT_TRUE(compare_quality(a, b) < 0) << "misses before strong misses";
  b.preference_misses = 0;
  // The first entries, 0 against 1, favour a, yet a stays the larger until its three strong misses
  // are cleared below.
  a.transpositions = {0, 7};
  b.transpositions = {1, 2};
  EXPECT_TRUE(compare_quality(a, b) > 0) << "strong misses before transpositions";
  a.strong_preference_misses = 0;
  EXPECT_TRUE(compare_quality(a, b) < 0);
}

}  // namespace
}  // namespace thandrosil
