/*
 * Appends JSON objects, lists and held values to the caller's string, compact or indented, and
 * keeps the first number that could not be written. The layout helpers place separators and
 * brackets; the object writer calls them around its entries and remembers whether one was written
 * yet. Failures travel outward as text, each enclosing level putting its own key or element in
 * front, while the JSON itself still runs on to its closing bracket.
 */
#include "core/base/json_object.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/base/field_errors.h"
#include "core/base/result.h"

namespace thandrosil::json {

// Joins one step to a path: "rows" and "[2].points: NaN…" give "rows[2].points: NaN…", "a" and "b:
// …" give "a.b: …", "llr" and ": inf…" give "llr: inf…".
std::string failure_under(std::string_view segment, std::string_view failure) {
  std::string path(segment);
  // A failure's text starts with its path: a key, an element "[i]", or
  // nothing (": …") when the number stood alone.
  if (!failure.empty() && failure.front() != '[' && failure.front() != ':') path += '.';
  path += failure;
  return path;
}

std::string failure_at(std::size_t index, std::string_view failure) {
  std::string segment = "[";
  segment += std::to_string(index);
  segment += ']';
  return failure_under(segment, failure);
}

TextResult<> write_number(std::string& out, double value) {
  write_float(out, value);
  if (!std::isfinite(value)) return tl::unexpected(": " + float_text(value) + " is not a finite number");
  return {};
}

// ---------------------------------------------------------------------------
// Layout

namespace {

void break_line(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(depth * 2, ' ');
}

}  // namespace

// `form` is the container's own, so its entries sit one level deeper: four spaces for a container
// at depth 1.
void open_entry(std::string& out, bool first, Form form) {
  if (!first) out += ',';
  if (form.pretty()) break_line(out, form.depth + 1);
}

void close_container(std::string& out, char bracket, bool empty, Form form) {
  if (form.pretty() && !empty) break_line(out, form.depth);
  out += bracket;
}

// Recursive: held values come from the scanner, which nests at most 127 deep.
void write_value_in(std::string& out, const Value& value, Form form) {
  if (!form.pretty()) {
    write_value(out, value);
    return;
  }
  switch (value.kind()) {
    case Value::Kind::Array: {
      const Array& items = value.as_array();
      out += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        open_entry(out, i == 0, form);
        write_value_in(out, items[i], form.inner());
      }
      close_container(out, ']', items.empty(), form);
      return;
    }
    case Value::Kind::Object: {
      const Object& members = value.as_object();
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        open_entry(out, i == 0, form);
        // Keys of a held value come from scanned text, so unlike the object writer's own keys they
        // must be escaped.
        write_string(out, members[i].key);
        out += ": ";
        write_value_in(out, members[i].value, form.inner());
      }
      close_container(out, '}', members.empty(), form);
      return;
    }
    default:
      write_value(out, value);
      return;
  }
}

// ---------------------------------------------------------------------------
// Objects

std::string& ObjectWriter::key(std::string_view key) {
  const bool first = std::exchange(first_, false);
  // The compact form, every event line's: the comma, the quoted key and the
  // colon in one append, since a log line has a dozen keys or more.
  char text[64];
  // The 4 counts the comma, two quotes and the colon, so keys of up to 60 bytes fit in the buffer;
  // longer ones take the general path below.
  if (!form_.pretty() && key.size() + 4 <= sizeof text) {
    char* at = text;
    if (!first) *at++ = ',';
    *at++ = '"';
    std::memcpy(at, key.data(), key.size());
    at += key.size();
    *at++ = '"';
    *at++ = ':';
    out_.append(text, at);
    return out_;
  }
  open_entry(out_, first, form_);
  write_key(out_, key);
  if (form_.pretty()) out_ += ' ';
  return out_;
}

// The argument appends key and value before nested() sees the result, so the text is whole even
// when the number fails.
void ObjectWriter::number(std::string_view key, double value) { nested(key, write_number(this->key(key), value)); }

void ObjectWriter::nested(std::string_view key, TextResult<> result) {
  if (!result && !failure_) keep(failure_under(key, result.error()));
}

void ObjectWriter::keep(std::string failure) {
  if (!failure_) failure_ = std::move(failure);
}

TextResult<> ObjectWriter::close() {
  // `first_` is still true when no key was written, which keeps an empty pretty object as "{}".
  close_container(out_, '}', first_, form_);
  // The text is moved out, so close() is called once, after the last entry.
  if (failure_) return tl::unexpected(std::move(*failure_));
  return {};
}

}  // namespace thandrosil::json
