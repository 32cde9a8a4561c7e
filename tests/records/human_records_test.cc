/*
 * Checks how tournament records turn into JSON and back, and how many results a tournament can
 * yield. The JSON tests write a record, compare the exact text, then read that text back to an
 * equal record; bad input is checked by its full error message, so a change of wording or field
 * order shows up here.
 */
#include "core/records/human_records.h"

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

TEST(HumanRecordsJson, PlayersWriteNullForAbsentDetails) {
  HumanPlayerEvent player{"p1", "Ann", 1, 0, std::nullopt, std::nullopt, std::nullopt};
  std::string out;
  write_human_player_event(out, player);
  EXPECT_EQ(out, R"({"id":"p1","name":"Ann","tpn":1,"rating":0,"title":null,"federation":null,"fide-id":null})");
  EXPECT_EQ(*read_human_player_event(*json::parse(out)), player);
  // An unknown key is skipped, so `fide_id` with an underscore leaves the optional number absent
  // and the result still equals `player`.
  EXPECT_EQ(*read_human_player_event(*json::parse(R"({"id":"p1","name":"Ann","tpn":1,"rating":0,"fide_id":5})")),
            player);

  // The id 99999999999 is above the 32-bit limit of 4294967295, so it survives the round trip only
  // as a 64-bit number.
  HumanPlayerEvent titled{"p2", "Bo", 2, 2400, "XX", "NOR", 99999999999ULL};
  out.clear();
  write_human_player_event(out, titled);
  EXPECT_EQ(*read_human_player_event(*json::parse(out)), titled);

  auto failure = [](std::string_view text) { return read_human_player_event(*json::parse(text)).error(); };
  // The array form is positional and needs all seven elements, even the optional last one that an
  // object may leave out.
  EXPECT_EQ(failure(R"(["p","n",1,0,null,null])"),
            "invalid length 6, expected struct HumanPlayerEvent with 7 elements");
  EXPECT_EQ(failure(R"({"id":"p","name":"n","tpn":1,"rating":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(failure(R"({"id":"p","name":"n","tpn":1,"rating":0,"fide-id":"7"})"),
            "invalid type: string \"7\", expected u64");
  // A repeated key fails even when both values are allowed and the first was null, so a null
  // counts as the field having been seen.
  EXPECT_EQ(failure(R"({"id":"p","name":"n","tpn":1,"rating":0,"title":null,"title":"GM"})"),
            "duplicate field `title`");
}

TEST(HumanRecordsJson, PairingsAndResults) {
  HumanPairingEvent pairing{3, "a", "b"};
  std::string out;
  write_human_pairing_event(out, pairing);
  EXPECT_EQ(out, R"({"board":3,"white":"a","black":"b"})");
  EXPECT_EQ(*read_human_pairing_event(*json::parse(R"([3,"a","b"])")), pairing);
  EXPECT_EQ(read_human_pairing_event(*json::parse(R"([3,"a"])")).error(),
            "invalid length 2, expected struct HumanPairingEvent with 3 elements");
  EXPECT_EQ(read_human_pairing_event(*json::parse(R"({"board":-1})")).error(),
            "invalid value: integer `-1`, expected u32");

  HumanResultEvent result{2, 1, "a", "b", HumanResultKind::AdjournedDrawForPairing, true, 2, ""};
  out.clear();
  write_human_result_event(out, result);
  EXPECT_EQ(out, R"({"round":2,"board":1,"white":"a","black":"b","kind":"adjourned-draw-for-pairing",)"
                 R"("reversed-colors":true,"revision":2,"reason":""})");
  EXPECT_EQ(*read_human_result_event(*json::parse(out)), result);
  // Unlike the player's optional id, this field is required: the underscore spelling is ignored
  // and the field is then reported missing.
  EXPECT_EQ(
      read_human_result_event(
          *json::parse(
              R"({"round":2,"board":1,"white":"a","black":"b","kind":"draw","reversed_colors":false,"revision":1,"reason":""})"))
          .error(),
      "missing field `reversed-colors`");
  EXPECT_EQ(read_human_result_event(*json::parse(R"({"round":1})")).error(), "missing field `board`");
  // A variant may also come as an object with the variant name as its one key.
  EXPECT_EQ(*read_availability(*json::parse(R"({"withdrawn":{}})")), Availability::Withdrawn);
  EXPECT_EQ(read_availability(*json::parse(R"("Active")")).error(),
            "unknown variant `Active`, expected one of `active`, `zero-point-bye`, `half-point-bye`, "
            "`full-point-bye`, `withdrawn`");
}

TEST(HumanProgress, ResultsPossibleAreTheBoardsOfEachRoundGeneratedAndFullRoundsAfter) {
  struct Case {
    const char* what;
    std::uint32_t rounds;
    std::uint64_t per_round;
    std::map<std::uint32_t, std::uint64_t> generated;
    std::uint64_t possible;
  };
  // A generated round counts its own boards, any other round counts `per_round`. With byes: 3 + 2
  // for rounds 1 and 2, then 2 * 3 for the rest, gives 11. Keys 0 and 3 lie outside a two-round
  // tournament, so 3 + 3 = 6. The last product does not fit in 64 bits and stops at the maximum.
  const Case cases[] = {
      {"nothing generated", 4, 3, {}, 12},
      {"a round with byes", 4, 3, {{1, 3}, {2, 2}}, 11},
      {"every round generated", 2, 3, {{1, 2}, {2, 2}}, 4},
      {"rounds outside the tournament are not counted", 2, 3, {{0, 9}, {1, 3}, {3, 9}}, 6},
      {"no rounds", 0, 3, {}, 0},
      {"no overflow", 4'000'000'000u, ~std::uint64_t{0}, {}, ~std::uint64_t{0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(human_results_possible(c.rounds, c.per_round, c.generated), c.possible) << c.what;
}

}  // namespace
}  // namespace thandrosil
