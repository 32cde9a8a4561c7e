#include "core/config/toml_guard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil::config_text {
namespace {

// The guarded text holds no byte the TOML library could decode to a non-ASCII character.
bool only_ascii_or_ff(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte != 0xff) return false;
  }
  return true;
}

TEST(TomlGuardTest, GuardedTextHoldsOnlyAsciiWithEscapesInBasicStringsAndPlaceholdersElsewhere) {
  struct Case {
    const char* source;
    const char* guarded;
  };
  const Case cases[] = {
      {"site = \"Zürich\"\n", "site = \"Z\\u00FCrich\"\n"},
      {"site = \"🏆\"\n", "site = \"\\U0001F3C6\"\n"},
      {"site = \"\"\"é\n«»\"\"\"\n", "site = \"\"\"\\u00E9\n\\u00AB\\u00BB\"\"\"\n"},
      {"site = 'é`'\n", "site = '``'\n"},
      {"site = '''é\n'é''''\n", "site = '''`\n'`''''\n"},
      {"# é comment\nx = 1 # «\n", "# ` comment\nx = 1 # `\n"},
      {"rounds = 5é\n", "rounds = 5`\n"},
      // Bare values followed straight by a string: the library's look-ahead
      // runs into the string, so it must hold no non-ASCII character either.
      {"rounds = 4\"é\"\n", "rounds = 4\"\\u00E9\"\n"},
      {"event = +\"é\"\n", "event = +\"\\u00E9\"\n"},
      {"x = 4.5'é'\n", "x = 4.5'`'\n"},
      // After a backslash the character is an invalid escape: a placeholder.
      {"a = \"\\é\"\n", "a = \"\\`\"\n"},
      {"a = \"\"\"\\é\"\"\"\n", "a = \"\"\"\\`\"\"\"\n"},
      {"a = \"\"\"\\  é\n\"\"\"\n", "a = \"\"\"\\  `\n\"\"\"\n"},
      // A line-ending backslash trims up to the next character, which is text.
      {"a = \"\"\"x\\\n   é\"\"\"\n", "a = \"\"\"x\\\n   \\u00E9\"\"\"\n"},
      // Escaped quotes do not end a string.
      {"a = \"\\\"é\"\n", "a = \"\\\"\\u00E9\"\n"},
      // Bytes of invalid UTF-8 become 0xFF, which no decoder accepts.
      {"a = \"x\xc3\"\n", "a = \"x\xff\"\n"},
      {"a = \xed\xa0\x80\n", "a = \xff\xff\xff\n"},
  };
  for (const auto& c : cases) {
    const GuardedToml guarded = guard_toml(c.source);
    EXPECT_EQ(guarded.text, c.guarded) << c.source;
    EXPECT_TRUE(only_ascii_or_ff(guarded.text)) << c.source;
  }
}

TEST(TomlGuardTest, PlaceholdersKeepTheirCharacterAndPlace) {
  const GuardedToml guarded = guard_toml("a = 'é'\n# «\nb = 5»\n");
  ASSERT_EQ(guarded.placeholders.size(), 3u);
  EXPECT_EQ(guarded.placeholders[0].at, (SourcePlace{1, 6}));
  EXPECT_EQ(guarded.placeholders[0].original, "é");
  EXPECT_EQ(guarded.placeholders[1].at, (SourcePlace{2, 3}));
  EXPECT_EQ(guarded.placeholders[1].original, "«");
  EXPECT_EQ(guarded.placeholders[2].at, (SourcePlace{3, 6}));
  EXPECT_EQ(guarded.placeholders[2].original, "»");
}

TEST(TomlGuardTest, PlacesAfterEscapesMapBackToTheSource) {
  // "é" (column 6) became a six-column escape; "🏆" (column 8) a ten-column one.
  const GuardedToml guarded = guard_toml("a = \"é\" \"🏆\" x\nb = 1\n");
  EXPECT_EQ(guarded.text, "a = \"\\u00E9\" \"\\U0001F3C6\" x\nb = 1\n");
  struct Case {
    SourcePlace guarded;
    SourcePlace source;
  };
  const Case cases[] = {
      {{1, 5}, {1, 5}},    // the opening quote
      {{1, 6}, {1, 6}},    // the escape's start is the character's place
      {{1, 9}, {1, 6}},    // inside the escape
      {{1, 12}, {1, 7}},   // the closing quote
      {{1, 14}, {1, 9}},   // the second string's opening quote
      {{1, 20}, {1, 10}},  // inside its escape
      {{1, 25}, {1, 11}},  // its closing quote
      {{1, 27}, {1, 13}},  // the x
      {{2, 5}, {2, 5}},    // other lines are untouched
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_place(guarded, c.guarded), c.source) << c.guarded.line << ":" << c.guarded.column;
  }
  EXPECT_EQ(source_span(guarded, {{1, 5}, {1, 13}}), (SourceSpan{{1, 5}, {1, 8}}));
}

TEST(TomlGuardTest, LiteralStringsGetTheirCharactersBack) {
  const GuardedToml guarded = guard_toml("a = 'x`é`'\nb = '''\n«`»'''\nc = 'plain`'\n");
  EXPECT_EQ(restore_literal(guarded, {1, 5}, "x```"), "x`é`");
  EXPECT_EQ(restore_literal(guarded, {2, 5}, "``` "), "«`» ");
  // A literal string without a placeholder, or a place where none starts, keeps its value.
  EXPECT_EQ(restore_literal(guarded, {4, 5}, "plain`"), "plain`");
  EXPECT_EQ(restore_literal(guarded, {1, 6}, "x```"), "x```");
}

TEST(TomlGuardTest, NestingBeyondTheLimitIsFoundBeforeTheLibraryFollowsIt) {
  struct Case {
    const char* source;
    std::optional<SourcePlace> too_deep;
  };
  // Each array, inline table, header level and key dot counts as a level.
  const Case cases[] = {
      {"a.b.c.d = 1\n", std::nullopt},
      {"a.b.c.d.e = 1\n", SourcePlace{1, 8}},
      {"[a.b.c]\n", std::nullopt},
      {"[a.b.c.d]\n", SourcePlace{1, 7}},
      {"x = [[[1]]]\n", std::nullopt},
      {"x = [[[[1]]]]\n", SourcePlace{1, 8}},
      {"x = { a.b.c = 1 }\n", std::nullopt},
      {"x = { a.b.c.d = 1 }\n", SourcePlace{1, 12}},
      {"x = [{ a.b = 1 }, { c.d = 1 }]\n", std::nullopt},
      {"x = \"a.b.c.d\" # e.f.g.h\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_nesting_too_deep(c.source, 3), c.too_deep) << c.source;
}

}  // namespace
}  // namespace thandrosil::config_text
