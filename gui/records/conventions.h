// How a record becomes what the interface receives: one compact JSON text
// (the answer of a command, the payload of an event), or the JSON tree the
// spectator server prints later.
//
// The records write themselves, each by the one writer of the unit that owns
// it; these are the rules every interface answer shares on top of them:
// - a text, the texts of outside origin and file paths above all, reaches the
//   interface as valid UTF-8: invalid bytes are shown as U+FFFD, so no answer
//   fails on a folder's name;
// - a number that is not finite is written as null, and the answer stands
//   (the core writers report it, because such a line could not be stored);
// - the tree holds the same members as the text, every object's members in
//   ascending byte order of their keys.
//
// Pure functions: safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/base/json_object.h"
#include "core/base/json_text.h"
#include "core/base/result.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Text answers

// Appends `text` as one JSON string (escapes as `json::write_string`), its
// invalid UTF-8 sequences replaced by U+FFFD.
void write_interface_text(std::string& out, std::string_view text);

// The answer of a command whose result is a plain text (a run folder, a
// state, a file's contents): that text as one JSON string.
std::string text_answer(std::string_view text);

// The text a record's writer left in `out`, whatever it reported: a core
// writer's only failure is a number that is not finite, which it has already
// written as null, the interface's rule.
inline void keep_interface_text(TextResult<> written) { (void)written; }

// ---------------------------------------------------------------------------
// Trees

// The JSON tree of a record's compact text: the same members, every object's
// members ordered by key bytes. Text that is not valid UTF-8 is repaired
// first; text that is not JSON at all (never made by our writers) gives null.
json::Value text_to_tree(std::string_view compact_text);

}  // namespace thandrosil
