/*
 * Writes EvalInfo values as JSON and reads them back, pinning the exact text both ways: an absent
 * field leaves no key, and refused input gives a fixed message.
 */
#include "core/engine/eval_info.h"

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

TEST(EvalInfoJson, OnlyPresentKeysAreWritten) {
  std::string out;
  write_eval_info(out, EvalInfo{});
  EXPECT_EQ(out, "{}");
  out.clear();
  EvalInfo mate_only;
  mate_only.mate = 3;
  write_eval_info(out, mate_only);
  EXPECT_EQ(out, R"({"mate":3})");
  // The second value, mate, is absent and so has no key below. The score is the lowest i32 and the
  // node count the highest 64-bit unsigned value, so neither may lose a digit on the way.
  EvalInfo full{-2147483648, std::nullopt, 20, 31, 18446744073709551615ULL, 1500, "e2e4 e7e5"};
  out.clear();
  write_eval_info(out, full);
  EXPECT_EQ(
      out,
      R"({"score_cp":-2147483648,"depth":20,"seldepth":31,"nodes":18446744073709551615,"time_ms":1500,"pv":"e2e4 e7e5"})");
  EXPECT_EQ(*read_eval_info(*json::parse(out)), full);
  EXPECT_EQ(*read_eval_info(*json::parse(
                R"({"score_cp":null,"mate":null,"depth":null,"seldepth":null,"nodes":null,"time_ms":null,"pv":null})")),
            EvalInfo{});
  EXPECT_EQ(read_eval_info(*json::parse(R"({"score_cp":2147483648})")).error(),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(read_eval_info(*json::parse(R"({"depth":-1})")).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_eval_info(*json::parse("[]")).error(), "invalid length 0, expected struct EvalInfo with 7 elements");
  EXPECT_EQ(read_eval_info(*json::parse(R"({"mate":3,"mate":4})")).error(), "duplicate field `mate`");

  EvalInfo depth_only;
  depth_only.depth = 12;
  out.clear();
  write_eval_info(out, depth_only);
  EXPECT_EQ(out, R"({"depth":12})");
  // An unknown key such as "wdl" is passed over, not refused.
  EXPECT_EQ(*read_eval_info(*json::parse(R"({"depth":12,"wdl":[1,2,3]})")), depth_only);
}

}  // namespace
}  // namespace thandrosil
