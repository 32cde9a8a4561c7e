// How a record becomes what the interface receives: one compact JSON text
// (the answer of a command, the payload of an event), or the JSON tree the
// spectator server prints later.
//
// Every record the interface receives has one writer of one shape,
//   TextResult<> write_json(std::string& out, const Record& record);
// which appends the record's compact text to `out`. It is declared in this
// folder (the session's records in session_records.h, the records the core
// owns in core_records.h, the shell's in shell.h, the reports' in reports.h)
// and found by argument-dependent lookup, so generic code answers any record
// with `to_json`. Its one failure is a number that is not finite inside a
// record the core owns, with the path of keys to it ("standings[0].points:
// NaN is not a finite number"); the text is whole all the same, with null in
// the number's place, and the failure goes to the caller, who decides.
//
// These are the rules every interface answer shares:
// - a text, the texts of outside origin and file paths above all, reaches the
//   interface as valid UTF-8: invalid bytes are shown as U+FFFD, so no answer
//   fails on a folder's name;
// - a number that is not finite is written as null; where the core owns the
//   record its writer also reports it (such a line could not be stored),
//   and that failure is carried to the caller, never dropped on the way;
// - the tree holds the same members as the text, every object's members in
//   ascending byte order of their keys.
//
// Pure functions: safe on any thread.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/json_object.h"
#include "core/base/json_text.h"
#include "core/base/result.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// The one writer shape

// A record with a `write_json` (see the top of this file).
template <typename T>
concept InterfaceRecord = requires(std::string& out, const T& record) {
  { write_json(out, record) } -> std::same_as<TextResult<>>;
};

// `write_json` as one value, for the object writer's `list`, `optional` and
// `present` (an overload set cannot be passed as an argument).
struct WriteJson {
  template <InterfaceRecord T>
  TextResult<> operator()(std::string& out, const T& record) const {
    return write_json(out, record);
  }
};
inline constexpr WriteJson kWriteJson{};

// The record's compact text, or its writer's failure.
template <InterfaceRecord T>
TextResult<std::string> to_json(const T& record);

// The record's tree (`text_to_tree` below): the text as written, a number
// that is not finite as null, which is the tree's rule; the tree has no
// failure to carry.
template <InterfaceRecord T>
json::Value to_tree(const T& record);

// ---------------------------------------------------------------------------
// Text answers

// Appends `text` as one JSON string (escapes as `json::write_string`), its
// invalid UTF-8 sequences replaced by U+FFFD.
void write_interface_text(std::string& out, std::string_view text);

// The answer of a command whose result is a plain text (a run folder, a
// state, a file's contents): that text as one JSON string.
std::string text_answer(std::string_view text);

// The text a record's writer left in `out`, whatever it reported, for the
// callers whose answer stands with null in place of a number that is not
// finite (a tree, the comparison's answer): that is the writer's only
// failure, and it has already written the null.
inline void keep_interface_text(TextResult<> written) { (void)written; }

// ---------------------------------------------------------------------------
// Trees

// The JSON tree of a record's compact text: the same members, every object's
// members ordered by key bytes. Text that is not valid UTF-8 is repaired
// first; text that is not JSON at all (never made by our writers) gives null.
json::Value text_to_tree(std::string_view compact_text);

// ---------------------------------------------------------------------------
// Template definitions

template <InterfaceRecord T>
TextResult<std::string> to_json(const T& record) {
  std::string out;
  if (TextResult<> written = write_json(out, record); !written) return fail_text(std::move(written.error()));
  return out;
}

template <InterfaceRecord T>
json::Value to_tree(const T& record) {
  std::string text;
  keep_interface_text(write_json(text, record));
  return text_to_tree(text);
}

}  // namespace thandrosil
