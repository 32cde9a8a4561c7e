/*
 * Writes a configuration as TOML in two passes: write_toml_record first sorts the fields into a
 * tree of TomlTable, as finished key lines or as child tables, then emit_table prints that tree.
 * The split is needed because a TOML key line belongs to the nearest header above it, so a plain
 * value visited after a sub-table must still be printed before it. A refused value ends the first
 * pass with its message, and nothing is printed.
 */
#include "core/config/config_toml_writer.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/result.h"
#include "core/base/utf8.h"
#include "core/config/config_fields.h"
#include "core/config/config_tree.h"
#include "core/config/config_writable.h"
#include "core/config/toml_source.h"

namespace thandrosil::config_text {

namespace {

using namespace config_fields;

using WriteStatus = TextResult<void>;
using WriteText = TextResult<std::string>;

// One table of the document: its header, its own key lines, and the tables
// opened inside it, which follow it in the text.
struct TomlTable {
  // Stays empty for the root table, which is printed without a header.
  std::string header;
  bool array_entry = false;
  // Complete "key = value" texts without a line end, in the order the fields were visited.
  std::vector<std::string> lines;
  std::vector<TomlTable> children;
};

// Gives a TOML basic string, quotes included. Bytes from 0x80 up are copied as they are, so
// callers must check the UTF-8 first.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the `< 0x20` test
    // below, so the comparison is made on the unsigned value.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{:04X}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

bool is_bare_key(std::string_view key) {
  // all_of is true for an empty range, so without this test an empty name would be written as no
  // key at all instead of "".
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), is_bare_key_char);
}

std::string toml_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : toml_string(key); }

WriteText toml_value(bool value, unsigned) { return value ? "true" : "false"; }
WriteText toml_value(std::uint32_t value, unsigned) { return fmt::format("{}", value); }
// Numbers the readers refuse are refused here with the readers' texts, so a
// configuration that saves always loads.
WriteText toml_value(std::uint64_t value, unsigned) {
  if (auto refused = unwritable(value)) return tl::unexpected(std::move(*refused));
  return fmt::format("{}", value);
}
WriteText toml_value(double value, unsigned) {
  if (auto refused = unwritable(value)) return tl::unexpected(std::move(*refused));
  return float_text(value);
}
WriteText toml_value(const std::string& value, unsigned flags) {
  if (auto refused = unwritable_text(value, flags & kPath)) return tl::unexpected(std::move(*refused));
  return toml_string(value);
}
// The spelling keeps the kind of the value: the boolean true is written bare and the text true in
// quotes, so each reads back as what it was.
WriteText toml_value(const OptionValue& value, unsigned flags) {
  if (const bool* b = std::get_if<bool>(&value)) return toml_value(*b, flags);
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return fmt::format("{}", *i);
  return toml_value(std::get<std::string>(value), flags);
}
template <ConfigEnum E>
WriteText toml_value(E value, unsigned) {
  if (auto refused = unwritable(value)) return tl::unexpected(std::move(*refused));
  return toml_string(to_text(value));
}
// An inline array on one line: the numbers 1, 2 and 3 give [1, 2, 3], and an empty list gives [].
// The first element refused ends it.
template <typename T>
WriteText toml_value(const std::vector<T>& values, unsigned flags) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto text = toml_value(values[i], flags);
    if (!text) return text;
    if (i > 0) out += ", ";
    out += *text;
  }
  out += ']';
  return out;
}

// Joins "a" and "b" to "a.b", while an empty path, the root's, gives just "b". The key is not
// quoted, so it must be a valid bare key; the callers pass field names from the key tables.
std::string dotted(const std::string& path, std::string_view key) {
  std::string out = path;
  if (!out.empty()) out += '.';
  out += key;
  return out;
}

// "[path]" for a table, "[[path]]" for an entry of an array of tables.
std::string table_header(const std::string& path, bool array_entry) {
  std::string out = array_entry ? "[[" : "[";
  out += path;
  out += array_entry ? "]]" : "]";
  return out;
}

// Declared ahead because it and write_toml_field call each other, one level deeper each time.
template <Record R>
WriteStatus write_toml_record(const R& record, TomlTable& table, const std::string& path);

// Files one field under `table`, the branch being chosen at compile time from the field's type.
// The order of the tests matters: a map also has a value_type, so it must be recognised before
// lists, and std::string has one too, so it is excluded from them by name.
template <typename T>
WriteStatus write_toml_field(std::string_view key, const T& value, unsigned flags, TomlTable& table,
                             const std::string& path) {
  if constexpr (IsOptional<T>::value) {
    // TOML has no null, so an absent value leaves no trace in the text.
    if (!value) return {};
    return write_toml_field(key, *value, flags, table, path);
  } else if constexpr (Record<T>) {
    TomlTable child;
    child.header = table_header(dotted(path, key), false);
    if (auto status = write_toml_record(value, child, dotted(path, key)); !status) return status;
    table.children.push_back(std::move(child));
    return {};
  } else if constexpr (requires { typename T::mapped_type; }) {
    TomlTable child;
    child.header = table_header(dotted(path, key), false);
    // An empty map still becomes a child table; having neither lines nor children, it is printed
    // as a header alone.
    for (const auto& [name, entry] : value) {
      if (!is_valid_utf8(name)) return tl::unexpected(std::string(kWriteFailure));
      auto text = toml_value(entry, kPlain);
      if (!text) return tl::unexpected(text.error());
      child.lines.push_back(toml_key(name) + " = " + *text);
    }
    table.children.push_back(std::move(child));
    return {};
  } else if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>) {
    using Element = typename T::value_type;
    if constexpr (Record<Element>) {
      // Without entries there would be no [[key]] header to show the list exists, so it becomes a
      // key line and stays distinct from an absent one.
      if (value.empty()) {
        table.lines.push_back(std::string(key) + " = []");
        return {};
      }
      for (const Element& element : value) {
        TomlTable child;
        child.header = table_header(dotted(path, key), true);
        child.array_entry = true;
        if (auto status = write_toml_record(element, child, dotted(path, key)); !status) return status;
        table.children.push_back(std::move(child));
      }
      return {};
    } else {
      auto text = toml_value(value, flags);
      if (!text) return tl::unexpected(text.error());
      table.lines.push_back(std::string(key) + " = " + *text);
      return {};
    }
  } else {
    auto text = toml_value(value, flags);
    if (!text) return tl::unexpected(text.error());
    table.lines.push_back(std::string(key) + " = " + *text);
    return {};
  }
}

template <Record R>
WriteStatus write_toml_record(const R& record, TomlTable& table, const std::string& path) {
  WriteStatus status;
  visit_fields(record, [&](std::string_view key, const auto& member, unsigned flags) {
    // A default status means success. Once a field fails, the later ones are skipped, so the first
    // failure in visiting order is returned.
    if (status) status = write_toml_field(key, member, flags, table, path);
  });
  return status;
}

// A table's header is left out when it has no lines of its own but has
// sub-tables (their dotted headers imply it); array entries always have one.
void emit_table(const TomlTable& table, bool root, std::string& out) {
  // A table with neither lines nor children keeps its header, as nothing else would show that it
  // is present.
  if (!root && (table.array_entry || !table.lines.empty() || table.children.empty())) {
    // A blank line separates tables, but none is put at the top when the root has no lines.
    if (!out.empty()) out += '\n';
    out += table.header;
    out += '\n';
  }
  for (const std::string& line : table.lines) {
    out += line;
    out += '\n';
  }
  // Each child is printed with its whole subtree before the next one. TOML attaches [a.b] to the
  // latest [[a]] entry, so two entries must come out as [[a]], [a.b], [[a]], [a.b].
  for (const TomlTable& child : table.children) emit_table(child, false, out);
}

}  // namespace

TextResult<std::string> write_config_toml(const TournamentConfig& config) {
  TomlTable root;
  // The empty path makes first-level headers plain names, without a leading dot.
  if (auto status = write_toml_record(config, root, ""); !status) return tl::unexpected(std::move(status.error()));
  std::string out;
  emit_table(root, true, out);
  return out;
}

}  // namespace thandrosil::config_text
