/*
 * Checks time controls in three respects: parsing with its error messages, scaling by a factor,
 * and writing for PGN. Texts are in seconds and stored times in milliseconds, and the helpers
 * sessions and parse build the values that the tests compare. Expected results cover rounding,
 * saturation at the largest 64-bit value and the order in which problems are reported.
 */
#include "core/config/time_control.h"

#include <limits>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Builds a control without delay or hourglass; a test that needs a delay sets it through the
// pointer from sessions().
TimeControl sessions(std::vector<TimeControlSession> list) {
  return TimeControl{TimeControl::Sessions{std::move(list), DelayKind::None, 0, false}};
}

TimeControl parse(std::string_view text) {
  auto control = parse_time_control(text);
  EXPECT_TRUE(control) << text << ": " << control.error().to_string();
  return control ? *control : TimeControl{};
}

TEST(TimeControlTest, TextsThatParse) {
  struct Case {
    const char* text;
    TimeControl control;
  };
  // Times round to the nearest millisecond: 0.0005 gives 1 and 0.0004 gives 0. A value too large,
  // like 1e300, saturates, and one too small, like 1e-400, becomes 0. A move count of 0 means the
  // same as none, and -0 does not count as negative.
  const Case cases[] = {
      {"inf", TimeControl{TimeControl::Infinite{}}},
      {"  INF ", TimeControl{TimeControl::Infinite{}}},
      {"Infinite", TimeControl{TimeControl::Infinite{}}},
      {"40/60", sessions({{40, 60000, 0}})},
      {"40/60:20/30:15+0.5", sessions({{40, 60000, 0}, {20, 30000, 0}, {std::nullopt, 15000, 500}})},
      {"40 / 60 + 0.1", sessions({{40, 60000, 100}})},
      {"+40/60", sessions({{40, 60000, 0}})},
      {"0/60", sessions({{std::nullopt, 60000, 0}})},
      {"1e5", sessions({{std::nullopt, 100000000, 0}})},
      {"5.", sessions({{std::nullopt, 5000, 0}})},
      {".5+-0", sessions({{std::nullopt, 500, 0}})},
      {"0.0004", sessions({{std::nullopt, 0, 0}})},
      {"0.0005", sessions({{std::nullopt, 1, 0}})},
      {"4294967295/1e300", sessions({{4294967295u, std::numeric_limits<std::uint64_t>::max(), 0}})},
      {"1e-400", sessions({{std::nullopt, 0, 0}})},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.control) << c.text;
}

TEST(TimeControlTest, EveryMessageInItsOrder) {
  struct Case {
    const char* text;
    const char* message;
  };
  // In the time part a plus sign splits off the increment, so 1e+5 fails on its base 1e although
  // 1e5 parses. The sign is checked before finiteness, which is why -inf is reported as negative.
  // Outer spaces are trimmed, but those inside a piece stay in the message, as in '40/x '.
  const Case cases[] = {
      {"", "bad base time in tc ''"},
      {"   ", "bad base time in tc ''"},
      {"40/60:", "bad base time in tc ''"},
      {"infinity", "time in tc 'infinity' must be a finite number"},
      {"60:40/30", "only the final session of tc '60:40/30' may omit a move count"},
      {"0/60:30", "only the final session of tc '0/60:30' may omit a move count"},
      {"4294967296/60", "bad move count in tc '4294967296/60'"},
      {"/60", "bad move count in tc '/60'"},
      {"-1/60", "bad move count in tc '-1/60'"},
      {"+/60", "bad move count in tc '+/60'"},
      {"60+", "bad increment in tc '60+'"},
      {"40/60+1+2", "bad increment in tc '40/60+1+2'"},
      {"1e+5", "bad base time in tc '1e+5'"},
      {"0x10", "bad base time in tc '0x10'"},
      {"1,5", "bad base time in tc '1,5'"},
      {"1 5", "bad base time in tc '1 5'"},
      {"40/-5", "negative time in tc '40/-5'"},
      {"40/5+-1", "negative time in tc '40/5+-1'"},
      {"40/-inf", "negative time in tc '40/-inf'"},
      {"40/nan", "time in tc '40/nan' must be a finite number"},
      {"40/5+inf", "time in tc '40/5+inf' must be a finite number"},
      {"1e400", "time in tc '1e400' must be a finite number"},
      {"40/x :60", "bad base time in tc '40/x '"},
      // Pieces are handled left to right: the first bad piece is reported.
      {"40/x:-1/5", "bad base time in tc '40/x'"},
      {"x/5:40/-1", "bad move count in tc 'x/5'"},
  };
  for (const auto& c : cases) {
    auto control = parse_time_control(c.text);
    // error() is read next, so a text that parses has to end the test here.
    ASSERT_FALSE(control) << c.text;
    EXPECT_EQ(control.error().kind(), ErrorKind::Config);
    EXPECT_EQ(control.error().to_string(), std::string("config error: ") + c.message) << c.text;
  }
}

TEST(TimeControlTest, ScalingKeepsNonZeroTimesAtLeastOneMillisecond) {
  TimeControl control = sessions({{40, 60000, 1000}, {std::nullopt, 1, 0}});
  control.sessions()->delay_kind = DelayKind::Bronstein;
  control.sessions()->delay_ms = 2000;
  // Half of 60000 and 1000 is 30000 and 500. The 1 ms base stays at 1, the zero increment stays 0,
  // and the delay of 2000 is not scaled.
  TimeControl half = sessions({{40, 30000, 500}, {std::nullopt, 1, 0}});
  half.sessions()->delay_kind = DelayKind::Bronstein;
  half.sessions()->delay_ms = 2000;
  EXPECT_EQ(scale_time_control(control, 0.5), half);
  EXPECT_EQ(scale_time_control(sessions({{std::nullopt, 1, 0}}), 0.1), sessions({{std::nullopt, 1, 0}}));
  // A factor of 0 or below brings non-zero times down to 1, not 0, and leaves the move count
  // alone.
  EXPECT_EQ(scale_time_control(control, 0.0).sessions()->sessions[0], (TimeControlSession{40, 1, 1}));
  EXPECT_EQ(scale_time_control(control, -2.0).sessions()->sessions[0], (TimeControlSession{40, 1, 1}));
  EXPECT_EQ(scale_time_control(TimeControl{TimeControl::PerMove{0}}, 3), TimeControl{TimeControl::PerMove{0}});
  EXPECT_EQ(scale_time_control(TimeControl{TimeControl::PerMove{1500}}, 1.5), TimeControl{TimeControl::PerMove{2250}});
  // 5e30 does not fit into 64 bits, so the result is the maximum instead of an overflow.
  EXPECT_EQ(scale_time_control(TimeControl{TimeControl::PerMove{5}}, 1e30),
            TimeControl{TimeControl::PerMove{std::numeric_limits<std::uint64_t>::max()}});
  EXPECT_TRUE(scale_time_control(TimeControl{TimeControl::Infinite{}}, 2).is_infinite());
}

TEST(TimeControlTest, PgnTexts) {
  EXPECT_EQ(format_pgn_time_control(sessions({{40, 60000, 0}})), "40/60");
  EXPECT_EQ(format_pgn_time_control(sessions({{std::nullopt, 90000, 30000}})), "90+30");
  EXPECT_EQ(format_pgn_time_control(sessions({{40, 5400000, 30000}, {std::nullopt, 1800000, 30000}})),
            "40/5400+30:1800+30");
  // Milliseconds are written as seconds with trailing zeros dropped: 2250 becomes 2.25. An
  // increment of 0 is left out, but a base of 0 is written, as the next case shows.
  EXPECT_EQ(format_pgn_time_control(sessions({{std::nullopt, 1, 2250}})), "0.001+2.25");
  EXPECT_EQ(format_pgn_time_control(sessions({{std::nullopt, 0, 0}})), "0");
  EXPECT_EQ(format_pgn_time_control(TimeControl{TimeControl::PerMove{1500}}), "1.5/move");
  EXPECT_EQ(format_pgn_time_control(TimeControl{TimeControl::Infinite{}}), "-");
  EXPECT_EQ(format_pgn_time_control(parse("40/60:20/30:15+0.5")), "40/60:20/30:15+0.5");
}

}  // namespace
}  // namespace thandrosil
