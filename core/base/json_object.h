// The one writer of compact JSON objects: "{", entries `"key":value` joined by
// commas, "}" (no spaces). Every record writer builds its objects through it,
// so the rules for absent values and for numbers live here once:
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

class ObjectWriter {
 public:
  // Appends "{" to `out`, which must outlive the writer.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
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
  // `Written`, which is taken as for `nested`.
  template <typename T, typename F>
  void optional(std::string_view key, const std::optional<T>& value, F&& write);
  template <typename T, typename F>
  void present(std::string_view key, const std::optional<T>& value, F&& write);
  // "[item,…]", each item written by `write(text, item)`, which may return a `Written`.
  template <typename Items, typename F>
  void list(std::string_view key, const Items& items, F&& write);

  // Takes the result of a nested writer that wrote the value under `key`:
  // its failure, when it is the object's first, is kept under the key.
  void nested(std::string_view key, TextResult<> result);

  // Appends "}"; the object's first failure, or success.
  TextResult<> close();

 private:
  void keep(std::string failure);

  std::string& out_;
  bool first_ = true;
  std::optional<std::string> failure_;
};

// "[item,…]" outside an object, each item written by `write(text, item)`,
// which may return a `Written`; the first failure under its element ("[2].points: …").
template <typename Items, typename F>
TextResult<> write_items(std::string& out, const Items& items, F&& write);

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
template <typename F, typename T>
TextResult<> write_one(F& write, std::string& out, const T& value) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, std::string&, const T&>>) {
    write(out, value);
    return {};
  } else {
    return write(out, value);
  }
}
}  // namespace detail

template <typename Items, typename F>
TextResult<> write_items(std::string& out, const Items& items, F&& write) {
  TextResult<> result;
  out += '[';
  std::size_t i = 0;
  for (const auto& item : items) {
    if (i > 0) out += ',';
    if (auto r = detail::write_one(write, out, item); !r && result) {
      result = tl::unexpected(failure_at(i, r.error()));
    }
    ++i;
  }
  out += ']';
  return result;
}

template <typename T, typename F>
void ObjectWriter::optional(std::string_view key, const std::optional<T>& value, F&& write) {
  if (!value) {
    null(key);
    return;
  }
  nested(key, detail::write_one(write, this->key(key), *value));
}

template <typename T, typename F>
void ObjectWriter::present(std::string_view key, const std::optional<T>& value, F&& write) {
  if (value) nested(key, detail::write_one(write, this->key(key), *value));
}

template <typename Items, typename F>
void ObjectWriter::list(std::string_view key, const Items& items, F&& write) {
  nested(key, write_items(this->key(key), items, write));
}

}  // namespace thandrosil::json
