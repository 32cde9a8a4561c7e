#include "core/config/config_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
// The TOML library's internal assertions are off in optimised builds; in the
// debug and sanitizer builds some of them stop the program on malformed
// documents that the code after them reports properly (a '{' where a table
// header's key starts), so they are off in every build.
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include "core/base/field_errors.h"
#include "core/base/utf8.h"
#include "core/config/config_fields.h"
#include "core/config/config_json.h"

namespace thandrosil {

namespace {

using namespace config_fields;
using Json = nlohmann::json;

// TOML integers are signed 64-bit, so no unsigned key may hold more than this;
// refusing larger values in every form keeps each configuration writable.
constexpr std::uint64_t kLargestWritableInteger = 9223372036854775807u;
constexpr std::string_view kLargestWritableIntegerText = "an integer from 0 to 9223372036854775807";
constexpr std::string_view kFiniteNumberText = "a finite f64";
constexpr std::string_view kOptionValueMismatch = "data did not match any variant of untagged enum OptionValue";
constexpr std::string_view kWriteFailure = "an error occurred when writing a value";
constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";
constexpr std::string_view kTooDeep = "recursion limit exceeded";

// The deepest nesting either reader follows (the document itself is level 1).
// The configuration needs four levels; the limit keeps the recursive
// conversions below, and the TOML library, from exhausting the stack.
constexpr int kMaxNesting = 127;

// ---- The value tree both readers work on ----

// A place in the TOML source, counted from 1 (0: unknown, as for JSON values).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct Span {
  Position begin;
  Position end;
};

// One value of the source document. A map's keys are in ascending byte order,
// as both libraries keep them.
struct Node {
  enum class Kind : std::uint8_t { Bool, Unsigned, Signed, Float, Text, Null, List, Map, Datetime };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<Node> items;        // list elements, or the values of a map
  std::vector<std::string> keys;  // the keys of a map, parallel to items
  std::vector<Span> key_spans;
  Span span;
};

Span span_of(const toml::source_region& region) {
  return Span{{region.begin.line, region.begin.column}, {region.end.line, region.end.column}};
}

// A signed integer of either source: negative values stay signed, the others
// are read like unsigned ones, so range checks see one kind per sign.
void set_integer(Node& out, std::int64_t value) {
  if (value < 0) {
    out.kind = Node::Kind::Signed;
    out.signed_value = value;
  } else {
    out.kind = Node::Kind::Unsigned;
    out.unsigned_value = static_cast<std::uint64_t>(value);
  }
}

Node from_toml(const toml::node& node) {
  Node out;
  out.span = span_of(node.source());
  switch (node.type()) {
    case toml::node_type::table:
      out.kind = Node::Kind::Map;
      for (auto&& [key, value] : *node.as_table()) {
        out.keys.emplace_back(key.str());
        out.key_spans.push_back(span_of(key.source()));
        out.items.push_back(from_toml(value));
      }
      break;
    case toml::node_type::array:
      out.kind = Node::Kind::List;
      for (const toml::node& element : *node.as_array()) out.items.push_back(from_toml(element));
      break;
    case toml::node_type::string:
      out.kind = Node::Kind::Text;
      out.text = node.as_string()->get();
      break;
    case toml::node_type::integer:
      set_integer(out, node.as_integer()->get());
      break;
    case toml::node_type::floating_point:
      out.kind = Node::Kind::Float;
      out.float_value = node.as_floating_point()->get();
      break;
    case toml::node_type::boolean:
      out.kind = Node::Kind::Bool;
      out.boolean = node.as_boolean()->get();
      break;
    default:  // date, time and date-time
      out.kind = Node::Kind::Datetime;
      break;
  }
  return out;
}

Node from_json(const Json& value) {
  Node out;
  switch (value.type()) {
    case Json::value_t::object:
      out.kind = Node::Kind::Map;
      for (const auto& [key, member] : value.items()) {
        out.keys.push_back(key);
        out.key_spans.emplace_back();
        out.items.push_back(from_json(member));
      }
      break;
    case Json::value_t::array:
    case Json::value_t::binary:
      out.kind = Node::Kind::List;
      if (value.is_array()) {
        for (const Json& element : value) out.items.push_back(from_json(element));
      }
      break;
    case Json::value_t::string:
      out.kind = Node::Kind::Text;
      out.text = value.get_ref<const std::string&>();
      break;
    case Json::value_t::number_unsigned:
      out.kind = Node::Kind::Unsigned;
      out.unsigned_value = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_integer:
      set_integer(out, value.get<std::int64_t>());
      break;
    case Json::value_t::number_float:
      out.kind = Node::Kind::Float;
      out.float_value = value.get<double>();
      break;
    case Json::value_t::boolean:
      out.kind = Node::Kind::Bool;
      out.boolean = value.get<bool>();
      break;
    default:  // null, discarded
      out.kind = Node::Kind::Null;
      break;
  }
  return out;
}

// True when arrays and objects nest more than `levels` deep.
bool nested_deeper_than(const Json& value, int levels) {
  if (!value.is_structured()) return false;
  if (levels == 0) return true;
  for (const Json& child : value) {
    if (nested_deeper_than(child, levels - 1)) return true;
  }
  return false;
}

// The offset just past the TOML string (any of the four kinds) opening at `i`.
std::size_t skip_toml_string(std::string_view text, std::size_t i) {
  const char quote = text[i];
  const bool escapes = quote == '"';
  if (text.substr(i, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''")) {
    for (i += 3; i < text.size(); ++i) {
      if (escapes && text[i] == '\\') {
        ++i;
      } else if (text[i] == quote && i + 2 < text.size() && text[i + 1] == quote && text[i + 2] == quote) {
        // Up to two quotes of content may stand right before the closing three.
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] == quote && run < 5) ++run;
        return i + run;
      }
    }
    return text.size();
  }
  for (++i; i < text.size() && text[i] != '\n'; ++i) {
    if (escapes && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      return i + 1;
    }
  }
  return i;
}

// The place of a byte offset, its column counted in characters like the TOML library's.
Position position_at(std::string_view text, std::size_t offset) {
  Position at{1, 1};
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

// Where a TOML text nests deeper than kMaxNesting, or nothing. The TOML library
// follows dotted keys and table headers without a limit, so this runs before
// it. The count bounds the real depth from above: the header's levels, one
// level per open array or inline table, and every dot outside strings and
// comments on the way in (key dots nest; the odd float's dot only overstates).
std::optional<Position> toml_nesting_too_deep(std::string_view text) {
  int header = 0;                // levels of the last table header
  std::vector<int> dots{0};      // per open array or inline table (first: the line), since its last ','
  int open_dots = 0;             // the sum of `dots`
  bool line_start = true;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      if (dots.size() == 1) open_dots = dots[0] = 0;
      line_start = true;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      i = skip_toml_string(text, i);
      line_start = false;
      continue;
    }
    if (line_start && dots.size() == 1 && c == '[') {
      line_start = false;
      header = text.substr(i, 2) == "[[" ? 2 : 1;
      i += static_cast<std::size_t>(header);
      while (i < text.size() && text[i] != ']' && text[i] != '\n') {
        if (text[i] == '"' || text[i] == '\'') {
          i = skip_toml_string(text, i);
          continue;
        }
        if (text[i] == '.' && ++header > kMaxNesting) return position_at(text, i);
        ++i;
      }
      while (i < text.size() && text[i] == ']') ++i;
      continue;
    }
    line_start = false;
    switch (c) {
      case '.':
        ++dots.back();
        ++open_dots;
        break;
      case '[':
      case '{': dots.push_back(0); break;
      case ']':
      case '}':
        if (dots.size() > 1) {
          open_dots -= dots.back();
          dots.pop_back();
        }
        break;
      case ',':
        open_dots -= dots.back();
        dots.back() = 0;
        break;
      default: break;
    }
    if (header + static_cast<int>(dots.size()) - 1 + open_dots > kMaxNesting) return position_at(text, i);
    ++i;
  }
  return std::nullopt;
}

// ---- Guarding the TOML library ----

// The TOML library's test for non-ASCII white space runs into an unreachable
// branch for most non-ASCII characters, which is undefined behaviour (and
// stops a sanitized program). A document reaches that test at two kinds of
// places: outside strings and comments, where no non-ASCII character is valid
// TOML, and after a backslash in a multi-line basic string. The library
// therefore reads a guarded copy of the text in which no non-ASCII character
// stands at those places:
// - outside strings and comments, right after such a backslash, and after the
//   blanks that follow it on its line, a character becomes the placeholder
//   '`', just as invalid there and one column wide, so the library fails at
//   the same place; its message then shows the character again;
// - the first character after the white space that a line-ending backslash
//   trims becomes its \u escape, which reads as the same text; the columns
//   after it on its line are mapped back.
struct GuardedToml {
  struct Placeholder {
    Position at;           // the same in both texts
    std::string original;  // the character it stands for
  };
  struct Shift {
    std::uint32_t line;
    std::uint32_t column;  // where the escape starts in the guarded text
    std::uint32_t extra;   // columns the escape has beyond the character's one
  };
  std::string text;
  std::vector<Placeholder> placeholders;
  std::vector<Shift> shifts;
};

// The length of the valid UTF-8 sequence of a non-ASCII character at `i`, or 0.
std::size_t non_ascii_at(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
  if (length == 0 || i + length > text.size() || !is_valid_utf8(text.substr(i, length))) return 0;
  return length;
}

char32_t code_point_of(std::string_view sequence) {
  const auto b0 = static_cast<unsigned char>(sequence[0]);
  char32_t cp = sequence.size() == 2 ? (b0 & 0x1f) : sequence.size() == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (std::size_t k = 1; k < sequence.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3f);
  return cp;
}

GuardedToml guard_toml(std::string_view text) {
  GuardedToml out;
  out.text.reserve(text.size());
  std::uint32_t line = 1;
  std::uint32_t column = 1;  // in the guarded text
  std::size_t i = 0;
  // Copies one character (a whole UTF-8 sequence, or one byte) unchanged.
  const auto copy = [&] {
    const std::size_t length = std::max<std::size_t>(non_ascii_at(text, i), 1);
    out.text.append(text.substr(i, length));
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += length;
  };
  // Replaces a non-ASCII character at `i` by the placeholder; false for any other.
  const auto placeholder = [&] {
    const std::size_t length = i < text.size() ? non_ascii_at(text, i) : 0;
    if (length == 0) return false;
    out.placeholders.push_back({{line, column}, std::string(text.substr(i, length))});
    out.text += '`';
    ++column;
    i += length;
    return true;
  };
  const auto blank = [&] { return i < text.size() && (text[i] == ' ' || text[i] == '\t'); };
  enum class State { Plain, Comment, Basic, Literal, MultiBasic, MultiLiteral } state = State::Plain;
  while (i < text.size()) {
    const char c = text[i];
    switch (state) {
      case State::Plain:
        if (c == '#') {
          state = State::Comment;
        } else if (c == '"' || c == '\'') {
          const bool multi = text.substr(i, 3) == std::string(3, c);
          state = c == '"' ? (multi ? State::MultiBasic : State::Basic) : (multi ? State::MultiLiteral : State::Literal);
          if (multi) {
            copy();
            copy();
          }
        } else if (placeholder()) {
          continue;
        }
        copy();
        break;
      case State::Comment:
        if (c == '\n') state = State::Plain;
        copy();
        break;
      case State::Basic:
      case State::Literal:
        if (c == '\n' || (c == '"' && state == State::Basic) || (c == '\'' && state == State::Literal)) {
          state = State::Plain;
        } else if (c == '\\' && state == State::Basic) {
          copy();
          if (i >= text.size() || text[i] == '\n') break;
        }
        copy();
        break;
      case State::MultiLiteral:
      case State::MultiBasic: {
        const char quote = state == State::MultiBasic ? '"' : '\'';
        if (c == quote && text.substr(i, 3) == std::string(3, quote)) {
          // Up to two quotes of content may stand right before the closing three.
          for (int k = 0; k < 5 && i < text.size() && text[i] == quote; ++k) copy();
          state = State::Plain;
          break;
        }
        if (c != '\\' || state == State::MultiLiteral) {
          copy();
          break;
        }
        copy();
        if (placeholder()) break;  // an escape of a non-ASCII character
        if (!blank() && !(i < text.size() && (text[i] == '\n' || text[i] == '\r'))) {
          if (i < text.size()) copy();  // an ordinary escape
          break;
        }
        while (blank()) copy();
        if (placeholder()) break;  // text after a line-ending backslash
        if (!(i < text.size() && (text[i] == '\n' || text[i] == '\r'))) break;
        while (i < text.size() && (blank() || text[i] == '\n' || text[i] == '\r')) copy();
        if (const std::size_t length = i < text.size() ? non_ascii_at(text, i) : 0; length > 0) {
          const char32_t cp = code_point_of(text.substr(i, length));
          const std::string escape = cp > 0xffff ? fmt::format("\\U{:08X}", static_cast<std::uint32_t>(cp))
                                                 : fmt::format("\\u{:04X}", static_cast<std::uint32_t>(cp));
          out.shifts.push_back({line, column, static_cast<std::uint32_t>(escape.size() - 1)});
          out.text += escape;
          column += static_cast<std::uint32_t>(escape.size());
          i += length;
        }
        break;
      }
    }
  }
  return out;
}

// A place in the guarded text as a place in the source.
Position source_position(const GuardedToml& guarded, Position at) {
  std::uint32_t back = 0;
  for (const auto& shift : guarded.shifts) {
    if (shift.line != at.line || at.column <= shift.column) continue;
    back += std::min(shift.extra, at.column - shift.column);
  }
  at.column -= back;
  return at;
}

Span source_span(const GuardedToml& guarded, const Span& span) {
  return Span{source_position(guarded, span.begin), source_position(guarded, span.end)};
}

FoundValue describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Bool: return FoundValue::boolean(node.boolean);
    case Node::Kind::Unsigned: return FoundValue::unsigned_integer(node.unsigned_value);
    case Node::Kind::Signed: return FoundValue::signed_integer(node.signed_value);
    case Node::Kind::Float: return FoundValue::floating(node.float_value);
    case Node::Kind::Text: return FoundValue::text(node.text);
    case Node::Kind::Null: return FoundValue::null();
    case Node::Kind::List: return FoundValue::sequence();
    case Node::Kind::Map: return FoundValue::map();
    case Node::Kind::Datetime: return FoundValue::other("datetime");
  }
  return FoundValue::null();
}

// ---- Reading records ----

struct Failure {
  std::string message;
  Span span;
};

using Status = tl::expected<void, Failure>;

tl::unexpected<Failure> failure(std::string message, const Span& span) {
  return tl::unexpected<Failure>(Failure{std::move(message), span});
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <Record R>
const std::vector<std::string_view>& field_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    R record{};
    visit_fields(record, [&](std::string_view key, auto&, unsigned) { out.push_back(key); });
    return out;
  }();
  return names;
}

enum class Form { Toml, Json };

// Reads values by the kind of the field they go into; the first failure ends
// the read. Keys of a map are taken in the order the node holds them (bytes).
class Reader {
 public:
  explicit Reader(Form form) : form_(form) {}

  Status read(const Node& node, bool& out) const {
    if (node.kind != Node::Kind::Bool) return type_error(node, expected_kind::kBoolean);
    out = node.boolean;
    return {};
  }

  Status read(const Node& node, std::uint32_t& out) const {
    if (node.kind == Node::Kind::Unsigned && node.unsigned_value <= std::numeric_limits<std::uint32_t>::max()) {
      out = static_cast<std::uint32_t>(node.unsigned_value);
      return {};
    }
    if (node.kind == Node::Kind::Unsigned || node.kind == Node::Kind::Signed) {
      return value_error(node, expected_kind::kU32);
    }
    return type_error(node, expected_kind::kU32);
  }

  Status read(const Node& node, std::uint64_t& out) const {
    if (node.kind == Node::Kind::Unsigned && node.unsigned_value <= kLargestWritableInteger) {
      out = node.unsigned_value;
      return {};
    }
    if (node.kind == Node::Kind::Unsigned) return value_error(node, kLargestWritableIntegerText);
    if (node.kind == Node::Kind::Signed) return value_error(node, expected_kind::kU64);
    return type_error(node, expected_kind::kU64);
  }

  Status read(const Node& node, double& out) const {
    switch (node.kind) {
      case Node::Kind::Unsigned: out = static_cast<double>(node.unsigned_value); return {};
      case Node::Kind::Signed: out = static_cast<double>(node.signed_value); return {};
      case Node::Kind::Float:
        // Non-finite numbers have no JSON form, so they could never survive
        // the trip through the interface and back.
        if (!std::isfinite(node.float_value)) return value_error(node, kFiniteNumberText);
        out = node.float_value;
        return {};
      default: return type_error(node, expected_kind::kF64);
    }
  }

  Status read(const Node& node, std::string& out) const {
    if (node.kind != Node::Kind::Text) return type_error(node, expected_kind::kString);
    out = node.text;
    return {};
  }

  Status read(const Node& node, OptionValue& out) const {
    switch (node.kind) {
      case Node::Kind::Bool: out = node.boolean; return {};
      case Node::Kind::Unsigned:
        if (node.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
        out = static_cast<std::int64_t>(node.unsigned_value);
        return {};
      case Node::Kind::Signed: out = node.signed_value; return {};
      case Node::Kind::Text: out = node.text; return {};
      default: break;
    }
    return failure(std::string(kOptionValueMismatch), node.span);
  }

  template <ConfigEnum E>
  Status read(const Node& node, E& out) const {
    if (node.kind == Node::Kind::Text) {
      const auto value = from_text<E>(node.text);
      if (!value) return failure(unknown_variant_text<E>(node.text), node.span);
      out = *value;
      return {};
    }
    if (form_ == Form::Toml) return failure("wanted string or table", node.span);
    const std::string_view name = enum_type_name<E>();
    return type_error(node, name.empty() ? expected_kind::kString : name);
  }

  template <typename T>
  Status read(const Node& node, std::optional<T>& out) const {
    if (node.kind == Node::Kind::Null) {
      out.reset();
      return {};
    }
    T value{};
    if (auto status = read(node, value); !status) return status;
    out = std::move(value);
    return {};
  }

  template <typename T>
  Status read(const Node& node, std::vector<T>& out) const {
    if (node.kind != Node::Kind::List) return type_error(node, expected_kind::kSequence);
    std::vector<T> values;
    values.reserve(node.items.size());
    for (const Node& item : node.items) {
      T value{};
      if (auto status = read(item, value); !status) return status;
      values.push_back(std::move(value));
    }
    out = std::move(values);
    return {};
  }

  template <typename V>
  Status read(const Node& node, std::map<std::string, V>& out) const {
    if (node.kind != Node::Kind::Map) return type_error(node, expected_kind::kMap);
    std::map<std::string, V> values;
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      V value{};
      if (auto status = read(node.items[i], value); !status) return status;
      values.insert_or_assign(node.keys[i], std::move(value));
    }
    out = std::move(values);
    return {};
  }

  template <Record R>
  Status read(const Node& node, R& out) const {
    if (node.kind == Node::Kind::Map) return read_keyed(node, out);
    if (node.kind == Node::Kind::List) return read_positional(node, out);
    return type_error(node, expected_kind::record(RecordName<R>::value));
  }

 private:
  static tl::unexpected<Failure> type_error(const Node& node, std::string_view expected) {
    return failure(invalid_type_message(describe(node), expected), node.span);
  }
  static tl::unexpected<Failure> value_error(const Node& node, std::string_view expected) {
    return failure(invalid_value_message(describe(node), expected), node.span);
  }

  template <Record R>
  Status read_field(R& record, std::size_t index, const Node& value) const {
    Status status;
    std::size_t i = 0;
    visit_fields(record, [&](std::string_view, auto& member, unsigned) {
      if (i++ == index) status = read(value, member);
    });
    return status;
  }

  // The keyed form: keys in byte order, unknown keys refused, required keys
  // checked after the last one.
  template <Record R>
  Status read_keyed(const Node& node, R& out) const {
    const auto& names = field_names<R>();
    R record{};
    std::vector<bool> seen(names.size(), false);
    for (std::size_t k = 0; k < node.keys.size(); ++k) {
      const auto found = std::find(names.begin(), names.end(), node.keys[k]);
      if (found == names.end()) return failure(unknown_field_message(node.keys[k], names), node.key_spans[k]);
      const auto index = static_cast<std::size_t>(found - names.begin());
      if (seen[index]) return failure(duplicate_field_message(node.keys[k]), node.key_spans[k]);
      seen[index] = true;
      if (auto status = read_field(record, index, node.items[k]); !status) return status;
    }
    Status status;
    std::size_t i = 0;
    visit_fields(record, [&](std::string_view key, auto&, unsigned flags) {
      if (status && (flags & kRequired) && !seen[i]) status = failure(missing_field_message(key), node.span);
      ++i;
    });
    if (!status) return status;
    out = std::move(record);
    return {};
  }

  // The positional form: element i is the value of key i. Keys the list does
  // not reach take their defaults; optional and required ones cannot be left
  // off, and the length error then gives the number of values given.
  template <Record R>
  Status read_positional(const Node& node, R& out) const {
    const auto& names = field_names<R>();
    R record{};
    const std::size_t given = std::min(node.items.size(), names.size());
    for (std::size_t i = 0; i < given; ++i) {
      if (auto status = read_field(record, i, node.items[i]); !status) return status;
    }
    if (node.items.size() > names.size()) {
      return failure(invalid_length_message(node.items.size(), expected_kind::sequence_length(names.size())),
                     node.span);
    }
    Status status;
    std::size_t i = 0;
    visit_fields(record, [&](std::string_view, auto& member, unsigned flags) {
      using Member = std::remove_cvref_t<decltype(member)>;
      const bool has_default = !(flags & kRequired) && !IsOptional<Member>::value;
      if (status && i >= given && !has_default) {
        status = failure(
            invalid_length_message(given, expected_kind::record_length(RecordName<R>::value, names.size())),
            node.span);
      }
      ++i;
    });
    if (!status) return status;
    out = std::move(record);
    return {};
  }

  Form form_;
};

// ---- The positioned TOML report ----

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
  }
  return count;
}

// "TOML parse error at line {}, column {}", the source line under a gutter
// with its number, a marker under the span, then the message.
std::string toml_report(std::string_view source, const Span& span, std::string_view message) {
  const Position begin = span.begin;
  if (begin.line == 0) return std::string(message);
  std::string_view content;
  {
    std::size_t start = 0;
    for (std::uint32_t line = 1; line < begin.line && start <= source.size(); ++line) {
      const std::size_t newline = source.find('\n', start);
      start = newline == std::string_view::npos ? source.size() + 1 : newline + 1;
    }
    if (start <= source.size()) {
      const std::size_t newline = source.find('\n', start);
      content = source.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
      if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    }
  }
  // A line that is not valid text is shown repaired, so the report is valid text.
  const std::string shown = repair_utf8(content);
  const std::size_t column = begin.column == 0 ? 0 : begin.column - 1;
  const std::size_t line_length = code_points(shown);
  std::size_t highlight = 1;
  if (span.end.line == begin.line && span.end.column > begin.column) {
    highlight = span.end.column - begin.column;
  } else if (span.end.line > begin.line && line_length > column) {
    highlight = line_length - column;
  }
  if (line_length > column) highlight = std::min(highlight, line_length - column);
  highlight = std::max<std::size_t>(highlight, 1);

  const std::string line_number = fmt::format("{}", begin.line);
  const std::string gutter(line_number.size() + 1, ' ');
  std::string out = fmt::format("TOML parse error at line {}, column {}\n", begin.line, begin.column);
  out += gutter;
  out += "|\n";
  out += fmt::format("{} | {}\n", line_number, shown);
  out += gutter;
  out += '|';
  out.append(column + 1, ' ');
  out.append(highlight, '^');
  out += '\n';
  out += message;
  return out;
}

// The byte offset of a place in the source, its column counted in characters.
std::size_t offset_at(std::string_view text, Position at) {
  std::size_t i = 0;
  for (std::uint32_t line = 1; line < at.line && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  for (std::uint32_t column = 1; column < at.column && i < text.size() && text[i] != '\n'; ++column) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
  }
  return i;
}

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The hexadecimal code point of a "\u" or "\U" escape, or nothing.
std::optional<char32_t> hex_code_point(std::string_view digits) {
  char32_t value = 0;
  for (char c : digits) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  return value;
}

// The dotted key written at `i` (bare, "basic" or 'literal' segments), its
// segments decoded and joined by '.'; nothing when no whole key stands there.
std::optional<std::string> toml_key_at(std::string_view text, std::size_t i) {
  const auto skip_blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  std::string key;
  skip_blanks();
  while (true) {
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      key += text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size() || text[i] == '\n') return std::nullopt;
        if (text[i] == '"') break;
        if (text[i] != '\\') {
          key += text[i];
          continue;
        }
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
          case 'b': key += '\b'; break;
          case 't': key += '\t'; break;
          case 'n': key += '\n'; break;
          case 'f': key += '\f'; break;
          case 'r': key += '\r'; break;
          case 'e': key += '\x1b'; break;
          case '"': key += '"'; break;
          case '\\': key += '\\'; break;
          case 'u':
          case 'U': {
            const std::size_t length = text[i] == 'u' ? 4 : 8;
            const std::string_view digits = text.substr(i + 1, length);
            const auto code_point = digits.size() == length ? hex_code_point(digits) : std::nullopt;
            if (!code_point) return std::nullopt;
            append_utf8(key, *code_point);
            i += length;
            break;
          }
          default: return std::nullopt;
        }
      }
      ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && is_bare_key_char(text[i])) ++i;
      if (i == start) return std::nullopt;
      key += text.substr(start, i - start);
    }
    skip_blanks();
    if (i >= text.size() || text[i] != '.') return key;
    key += '.';
    ++i;
    skip_blanks();
  }
}

// The TOML library says "cannot redefine existing ... 'name'" for a key given
// twice, quoting the key as its scanner buffered it (not always the key as
// written). The report names it as a duplicate key, read from the source: a
// table header at the place of the error, or the key of the pair whose value
// starts there, counted from the line's start or the last '{' or ',' before it.
std::string toml_syntax_report(std::string_view source, const GuardedToml& guarded, const toml::parse_error& error) {
  std::string message(error.description());
  const Position guarded_place{error.source().begin.line, error.source().begin.column};
  for (const auto& placeholder : guarded.placeholders) {
    if (placeholder.at.line != guarded_place.line || placeholder.at.column != guarded_place.column) continue;
    // The library stopped at a placeholder: its message shows the character.
    std::string shown;
    for (char c : message) shown += c == '`' ? placeholder.original : std::string(1, c);
    message = std::move(shown);
  }
  const Position place = source_position(guarded, guarded_place);
  Span span{place, place};
  const std::size_t redefinition = message.find("cannot redefine existing");
  if (redefinition != std::string::npos && message.find('\'', redefinition) != std::string::npos) {
    const std::size_t at = offset_at(source, place);
    const std::size_t line_start = at == 0 ? 0 : source.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    std::size_t key_start = line_start;
    if (message.find("table header") == std::string::npos) {
      for (std::size_t i = line_start; i < at;) {
        if (source[i] == '"' || source[i] == '\'') {
          i = skip_toml_string(source, i);
          continue;
        }
        if (source[i] == '{' || source[i] == ',') key_start = i + 1;
        ++i;
      }
    }
    while (key_start < at && (source[key_start] == ' ' || source[key_start] == '\t')) ++key_start;
    // A header stands alone on its line: the key follows its brackets.
    std::size_t key = key_start;
    while (key < source.size() && source[key] == '[') ++key;
    if (const auto name = toml_key_at(source, key)) {
      message = fmt::format("duplicate key `{}`", *name);
      span.begin = span.end = position_at(source, key_start);
    }
  }
  return toml_report(source, span, message);
}

// ---- Writing TOML ----

using WriteStatus = tl::expected<void, std::string>;
using WriteText = tl::expected<std::string, std::string>;

// One table of the document: its header, its own key lines, and the tables
// opened inside it, which follow it in the text.
struct TomlTable {
  std::string header;
  bool array_entry = false;
  std::vector<std::string> lines;
  std::vector<TomlTable> children;
};

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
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
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), is_bare_key_char);
}

std::string toml_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : toml_string(key); }

std::string_view utf8_failure(unsigned flags) { return (flags & kPath) ? kPathNotUtf8 : kWriteFailure; }

WriteText toml_value(bool value, unsigned) { return value ? "true" : "false"; }
WriteText toml_value(std::uint32_t value, unsigned) { return fmt::format("{}", value); }
WriteText toml_value(std::uint64_t value, unsigned) {
  if (value > kLargestWritableInteger) return tl::unexpected(std::string(kWriteFailure));
  return fmt::format("{}", value);
}
WriteText toml_value(double value, unsigned) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return float_text(value);
}
WriteText toml_value(const std::string& value, unsigned flags) {
  if (!is_valid_utf8(value)) return tl::unexpected(std::string(utf8_failure(flags)));
  return toml_string(value);
}
WriteText toml_value(const OptionValue& value, unsigned flags) {
  if (const bool* b = std::get_if<bool>(&value)) return toml_value(*b, flags);
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return fmt::format("{}", *i);
  return toml_value(std::get<std::string>(value), flags);
}
template <ConfigEnum E>
WriteText toml_value(E value, unsigned) {
  if (static_cast<std::size_t>(value) >= enum_count<E>()) return tl::unexpected(std::string(kWriteFailure));
  return toml_string(to_text(value));
}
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

template <Record R>
WriteStatus write_toml_record(const R& record, TomlTable& table, const std::string& path);

template <typename T>
WriteStatus write_toml_field(std::string_view key, const T& value, unsigned flags, TomlTable& table,
                             const std::string& path) {
  if constexpr (IsOptional<T>::value) {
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
    if (status) status = write_toml_field(key, member, flags, table, path);
  });
  return status;
}

// A table's header is left out when it has no lines of its own but has
// sub-tables (their dotted headers imply it); array entries always have one.
void emit_table(const TomlTable& table, bool root, std::string& out) {
  if (!root && (table.array_entry || !table.lines.empty() || table.children.empty())) {
    if (!out.empty()) out += '\n';
    out += table.header;
    out += '\n';
  }
  for (const std::string& line : table.lines) {
    out += line;
    out += '\n';
  }
  for (const TomlTable& child : table.children) emit_table(child, false, out);
}

// ---- Writing JSON ----

using JsonValue = tl::expected<Json, std::string>;

template <Record R>
JsonValue json_record(const R& record);

JsonValue json_value(bool value, unsigned) { return Json(value); }
JsonValue json_value(std::uint32_t value, unsigned) { return Json(static_cast<std::uint64_t>(value)); }
JsonValue json_value(std::uint64_t value, unsigned) { return Json(value); }
JsonValue json_value(double value, unsigned) {
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(value);
}
JsonValue json_value(const std::string& value, unsigned flags) {
  if (!is_valid_utf8(value)) return tl::unexpected(std::string(utf8_failure(flags)));
  return Json(value);
}
JsonValue json_value(const OptionValue& value, unsigned flags) {
  if (const bool* b = std::get_if<bool>(&value)) return Json(*b);
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return Json(*i);
  return json_value(std::get<std::string>(value), flags);
}
template <ConfigEnum E>
JsonValue json_value(E value, unsigned) {
  if (static_cast<std::size_t>(value) >= enum_count<E>()) return tl::unexpected(std::string(kWriteFailure));
  return Json(std::string(to_text(value)));
}
template <typename T>
JsonValue json_value(const std::optional<T>& value, unsigned flags) {
  if (!value) return Json(nullptr);
  return json_value(*value, flags);
}
template <typename T>
JsonValue json_value(const std::vector<T>& values, unsigned flags) {
  Json out = Json::array();
  for (const T& element : values) {
    JsonValue item;
    if constexpr (Record<T>) {
      item = json_record(element);
    } else {
      item = json_value(element, flags);
    }
    if (!item) return item;
    out.push_back(std::move(*item));
  }
  return out;
}
template <typename V>
JsonValue json_value(const std::map<std::string, V>& values, unsigned) {
  Json out = Json::object();
  for (const auto& [name, entry] : values) {
    if (!is_valid_utf8(name)) return tl::unexpected(std::string(kWriteFailure));
    auto item = json_value(entry, kPlain);
    if (!item) return item;
    out[name] = std::move(*item);
  }
  return out;
}
template <Record R>
JsonValue json_value(const R& record, unsigned) {
  return json_record(record);
}
template <Record R>
JsonValue json_value(const std::optional<R>& value, unsigned) {
  if (!value) return Json(nullptr);
  return json_record(*value);
}

template <Record R>
JsonValue json_record(const R& record) {
  Json out = Json::object();
  std::optional<std::string> error;
  visit_fields(record, [&](std::string_view key, const auto& member, unsigned flags) {
    if (error) return;
    auto value = json_value(member, flags);
    if (!value) {
      error = value.error();
      return;
    }
    out[std::string(key)] = std::move(*value);
  });
  if (error) return tl::unexpected(std::move(*error));
  return out;
}

tl::expected<TournamentConfig, std::string> read_json(const Json& value) {
  if (nested_deeper_than(value, kMaxNesting)) return tl::unexpected(std::string(kTooDeep));
  TournamentConfig config;
  if (auto status = Reader(Form::Json).read(from_json(value), config); !status) {
    return tl::unexpected(status.error().message);
  }
  return config;
}

}  // namespace

Result<TournamentConfig> load_config_text(std::string_view text) {
  if (const auto deep = toml_nesting_too_deep(text)) {
    return fail(Error::config(toml_report(text, Span{*deep, *deep}, kTooDeep)));
  }
  const GuardedToml guarded = guard_toml(text);
  Node root;
  try {
    const toml::table table = toml::parse(guarded.text);
    root = from_toml(table);
  } catch (const toml::parse_error& error) {
    return fail(Error::config(toml_syntax_report(text, guarded, error)));
  }
  TournamentConfig config;
  if (auto status = Reader(Form::Toml).read(root, config); !status) {
    return fail(Error::config(
        toml_report(text, source_span(guarded, status.error().span), status.error().message)));
  }
  return config;
}

Result<std::string> save_config_text(const TournamentConfig& config) {
  TomlTable root;
  if (auto status = write_toml_record(config, root, ""); !status) return fail(Error::config(status.error()));
  std::string out;
  emit_table(root, true, out);
  return out;
}

Result<Json> serialize_config_json_value(const TournamentConfig& config) {
  auto value = json_record(config);
  if (!value) return fail(Error::config(value.error()));
  return std::move(*value);
}

Result<std::string> serialize_config_json(const TournamentConfig& config) {
  auto value = serialize_config_json_value(config);
  if (!value) return fail(value.error());
  return value->dump();
}

tl::expected<TournamentConfig, std::string> parse_config_json_value(const Json& value) { return read_json(value); }

tl::expected<TournamentConfig, std::string> parse_config_json(std::string_view json_text) {
  Json value;
  try {
    value = Json::parse(json_text);
  } catch (const Json::exception& error) {
    return tl::unexpected(std::string(error.what()));
  }
  return read_json(value);
}

}  // namespace thandrosil
