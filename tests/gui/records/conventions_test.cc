/*
 * Pins how text is turned into JSON for the interface: text_answer makes one JSON string out of
 * any bytes, and text_to_tree parses JSON text into a tree whose keys are sorted at every depth.
 * Both put U+FFFD in place of bytes that are not UTF-8, and text that is not JSON gives a null
 * tree.
 */
#include "gui/records/conventions.h"

#include <string>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

std::string printed_value(const json::Value& value) {
  std::string out;
  json::write_value(out, value);
  return out;
}

TEST(TextAnswer, EscapesOnlyWhatJsonNeedsAndRepairsInvalidUtf8) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"tab\tquote\"one\x01", R"("tab\tquote\"one\u0001")"},
      {"caf\xC3\xA9 a/b \x7F", "\"caf\xC3\xA9 a/b \x7F\""},
      {"\\ \b\f\n\r \x1B", R"("\\ \b\f\n\r \u001b")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"", R"("")"},
      // A folder named with bytes that are not UTF-8, and a character cut short.
      {"/runs/a\xFF"
       "b",
       "\"/runs/a\xEF\xBF\xBD"
       "b\""},
      {"cut \xC3", "\"cut \xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(text_answer(c.text), c.json) << c.text;
}

TEST(TextToTree, SameMembersInKeyOrderAtEveryDepth) {
  const json::Value tree = text_to_tree(R"({"rank":1,"name":"A","elo":null,"cells":[{"row":0,"col":1}],"b":{}})");
  EXPECT_EQ(printed_value(tree), R"({"b":{},"cells":[{"col":1,"row":0}],"elo":null,"name":"A","rank":1})");
}

TEST(TextToTree, NumbersKeepTheirForm) {
  // Whole floats stay floats, so the tree prints 2.0 where the text had 2.0.
  EXPECT_EQ(printed_value(text_to_tree(R"({"z":2.0,"y":-0.0,"x":1e16,"w":1e-6,"v":-3,"u":18446744073709551615})")),
            R"({"u":18446744073709551615,"v":-3,"w":1e-6,"x":1e16,"y":-0.0,"z":2.0})");
}

TEST(TextToTree, InvalidUtf8IsRepairedAndNonJsonIsNull) {
  EXPECT_EQ(printed_value(text_to_tree("{\"path\":\"a\xFF\"}")), "{\"path\":\"a\xEF\xBF\xBD\"}");
  EXPECT_TRUE(text_to_tree("{\"open\":").is_null());
}

}  // namespace
}  // namespace thandrosil
