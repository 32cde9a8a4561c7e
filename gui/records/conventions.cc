/*
 * Writes outside text as JSON strings and parses compact JSON text into a sorted tree.
 */
#include "gui/records/conventions.h"

#include <utility>

#include "core/base/utf8.h"

namespace thandrosil {

void write_interface_text(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    json::write_string(out, text);
  } else {
    json::write_string(out, repair_utf8(text));
  }
}

std::string text_answer(std::string_view text) {
  std::string out;
  write_interface_text(out, text);
  return out;
}

json::Value text_to_tree(std::string_view compact_text) {
  auto parsed = json::parse(compact_text);
  // Repair is tried only when parsing failed and the bytes are invalid UTF-8; valid UTF-8 that
  // fails is simply not JSON.
  if (!parsed && !is_valid_utf8(compact_text)) parsed = json::parse(repair_utf8(compact_text));
  json::Value tree = parsed ? std::move(*parsed) : json::Value::null();
  json::sort_members(tree);
  return tree;
}

}  // namespace thandrosil
