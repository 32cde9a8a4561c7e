// The one writer of JSON objects: "{", entries `"key":value` joined by commas,
// "}", compact (no spaces) unless a pretty layout is asked for. Every record
// writer builds its objects through it, so the rules for absent values, for
// numbers and for the layout live here once:
// - an absent optional value is written as null (`optional`) or its key is
//   left out (`present`);
// - a number that is not finite (NaN, an infinity) cannot be read back into a
//   required number: in a required place (`number`) it is the object's failure,
//   in an optional place it is null.
// After a failure the object is still written whole (the number as null), so
// a caller that only shows the text may keep it; a caller that stores it must
// not. The first failure is kept, with the path of keys to the number
// ("rows[2].points: NaN is not a finite number").
//
// The pretty layout (files a person may open, such as the desktop program's
// lifecycle.json) puts each member and element on a line of its own, indented
// two spaces a level, with ": " after each key; an empty object or list stays
// "{}" or "[]" on the line that opened it; no line end follows the outermost
// bracket. A nested writer learns its depth from the `Form` it is handed.
//
// Works on the caller's text: safe on any thread, one writer per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "core/base/json_text.h"
#include "core/base/result.h"

namespace thandrosil::json {

// A writer's result (TextResult<>, core/base/result.h): success, or the first
// failure text, which starts with the path of keys to the value ("llr: inf is
// not a finite number").

// ---------------------------------------------------------------------------
// Layout

// `Compact`: no white space at all (every log line, every answer the interface
// receives). `Pretty`: the layout above. The pretty bytes reach disk: keep them.
enum class Layout : std::uint8_t { Compact, Pretty };

// How one value is written: the layout, and how many containers enclose it
// (in the pretty layout, its closing bracket is indented by two spaces each).
struct Form {
  Layout layout = Layout::Compact;
  std::size_t depth = 0;

  bool pretty() const { return layout == Layout::Pretty; }
  // The form of the members or elements of a container written in this form.
  Form inner() const { return Form{layout, depth + 1}; }
};

// The separators of a container written in `form`, for writers that walk
// their own (lists, held values): before each entry the comma (unless it is
// the first) and, pretty, the line break and the entry's indentation; before
// the closing bracket, pretty and not empty, the line break and its indentation.
void open_entry(std::string& out, bool first, Form form);
void close_container(std::string& out, char bracket, bool empty, Form form);

// A scanned value in `form`, its object keys escaped, repeated keys kept;
// compact, the bytes of `write_value` of core/base/json_text.h.
void write_value_in(std::string& out, const Value& value, Form form);

// ---------------------------------------------------------------------------
// Objects

class ObjectWriter {
 public:
  // Appends "{" to `out`, which must outlive the writer; compact.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // The same, the object (and what it nests) laid out in `form`.
  ObjectWriter(std::string& out, Form form) : out_(out), form_(form) { out_ += '{'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // --- Entries, in the order they are called
  // Appends `"key":` (after a comma unless it is the first entry) and gives
  // the text to append the value to. Keys are our own texts, written unescaped.
  std::string& key(std::string_view key);
  void text(std::string_view key, std::string_view value) { write_string(this->key(key), value); }
  void unsigned_number(std::string_view key, std::uint64_t value) { write_unsigned(this->key(key), value); }
  void signed_number(std::string_view key, std::int64_t value) { write_signed(this->key(key), value); }
  void boolean(std::string_view key, bool value) { write_bool(this->key(key), value); }
  void null(std::string_view key) { this->key(key) += "null"; }
  // A required number: one that is not finite is written as null and fails the object.
  void number(std::string_view key, double value);

  // An optional value, written by `write(text, value)` when present: null when
  // absent (`optional`), or nothing at all (`present`). `write` may return a
  // `TextResult<>`, which is taken as for `nested`, and may take a third
  // parameter, the value's `Form` (`inner()`), where it nests containers.
  template <typename T, typename F>
  void optional(std::string_view key, const std::optional<T>& value, F&& write);
  template <typename T, typename F>
  void present(std::string_view key, const std::optional<T>& value, F&& write);
  // "[item,…]", each item written by `write(text, item)` (or `write(text,
  // item, form)`), which may return a `TextResult<>`.
  template <typename Items, typename F>
  void list(std::string_view key, const Items& items, F&& write);

  // The form of this object's values: a nested writer is handed it.
  Form inner() const { return form_.inner(); }

  // Takes the result of a nested writer that wrote the value under `key`:
  // its failure, when it is the object's first, is kept under the key.
  void nested(std::string_view key, TextResult<> result);

  // Appends "}"; the object's first failure, or success.
  TextResult<> close();

 private:
  void keep(std::string failure);

  std::string& out_;
  const Form form_;
  bool first_ = true;
  std::optional<std::string> failure_;
};

// "[item,…]" outside an object, each item written by `write(text, item)`,
// which may return a `TextResult<>`; the first failure under its element
// ("[2].points: …"). Compact, or laid out in `form`, whose inner form a
// `write(text, item, form)` is handed.
template <typename Items, typename F>
TextResult<> write_items(std::string& out, const Items& items, F&& write);
template <typename Items, typename F>
TextResult<> write_items(std::string& out, const Items& items, F&& write, Form form);

// A required number outside an object: its shortest form, or null and the
// failure ": {value} is not a finite number" (a path of no keys yet; an
// object or list puts the key or element in front).
TextResult<> write_number(std::string& out, double value);

// A failure met under `segment` (a key, or "[i]" for a list element), with
// the segment put in front of its path.
std::string failure_under(std::string_view segment, std::string_view failure);
// The same under the list element `index` ("[2]").
std::string failure_at(std::size_t index, std::string_view failure);

// ---------------------------------------------------------------------------
// Template definitions

namespace detail {
// Calls `write` with the value's form when it takes one; its result, or success when it gives none.
template <typename F, typename T>
TextResult<> write_one(F& write, std::string& out, const T& value, Form form) {
  if constexpr (std::is_invocable_v<F&, std::string&, const T&, Form>) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, std::string&, const T&, Form>>) {
      write(out, value, form);
      return {};
    } else {
      return write(out, value, form);
    }
  } else if constexpr (std::is_void_v<std::invoke_result_t<F&, std::string&, const T&>>) {
    write(out, value);
    return {};
  } else {
    return write(out, value);
  }
}
}  // namespace detail

template <typename Items, typename F>
TextResult<> write_items(std::string& out, const Items& items, F&& write, Form form) {
  TextResult<> result;
  out += '[';
  std::size_t i = 0;
  for (const auto& item : items) {
    open_entry(out, i == 0, form);
    if (auto r = detail::write_one(write, out, item, form.inner()); !r && result) {
      result = tl::unexpected(failure_at(i, r.error()));
    }
    ++i;
  }
  close_container(out, ']', i == 0, form);
  return result;
}

template <typename Items, typename F>
TextResult<> write_items(std::string& out, const Items& items, F&& write) {
  return write_items(out, items, write, Form{});
}

template <typename T, typename F>
void ObjectWriter::optional(std::string_view key, const std::optional<T>& value, F&& write) {
  if (!value) {
    null(key);
    return;
  }
  nested(key, detail::write_one(write, this->key(key), *value, inner()));
}

template <typename T, typename F>
void ObjectWriter::present(std::string_view key, const std::optional<T>& value, F&& write) {
  if (value) nested(key, detail::write_one(write, this->key(key), *value, inner()));
}

template <typename Items, typename F>
void ObjectWriter::list(std::string_view key, const Items& items, F&& write) {
  nested(key, write_items(this->key(key), items, write, inner()));
}

}  // namespace thandrosil::json
