/*
 * Builds the configuration by walking the node tree and the typed fields together: the type of the
 * destination picks the `read` overload, and records, lists, maps and optionals call `read` again
 * for what they hold. A record comes keyed or as a positional list, and both ways go through
 * `read_field`, which finds a member by its number in `visit_fields` order. Compound values are
 * built in a local and moved out once complete, so a failed read leaves the destination as it was.
 * The reader also tracks the path of the current value, which the refusal of too large integers
 * quotes.
 */
#include "core/config/config_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/field_errors.h"
#include "core/config/config_fields.h"

namespace thandrosil::config_text {

namespace {

using namespace config_fields;

// The one message for an option value of a kind the variant cannot hold (float, null, list, map,
// datetime) and for an integer above the signed 64-bit range.
constexpr std::string_view kOptionValueMismatch = "data did not match any variant of untagged enum OptionValue";

// Scalars carry their value into the message, while lists, maps and datetimes are named by kind
// alone.
FoundValue describe(const ConfigNode& node) {
  switch (node.kind) {
    case ConfigNode::Kind::Bool:
      return FoundValue::boolean(node.boolean);
    case ConfigNode::Kind::Unsigned:
      return FoundValue::unsigned_integer(node.unsigned_value);
    case ConfigNode::Kind::Signed:
      return FoundValue::signed_integer(node.signed_value);
    case ConfigNode::Kind::Float:
      return FoundValue::floating(node.float_value);
    case ConfigNode::Kind::Text:
      return FoundValue::text(node.text);
    case ConfigNode::Kind::Null:
      return FoundValue::null();
    case ConfigNode::Kind::List:
      return FoundValue::sequence();
    case ConfigNode::Kind::Map:
      return FoundValue::map();
    case ConfigNode::Kind::Datetime:
      return FoundValue::other("datetime");
  }
  // Reached only when `kind` holds a number outside the enumeration; the switch has no default, so
  // compilers can warn when a new kind is left out.
  return FoundValue::null();
}

// ---- Reading records ----

using ReadStatus = tl::expected<void, ReadFailure>;

tl::unexpected<ReadFailure> failure(std::string message, const SourceSpan& span) {
  return tl::unexpected<ReadFailure>(ReadFailure{std::move(message), span});
}

// The keys of a record type in `visit_fields` order, collected once from a default-made record. A
// key's place here is the field number that `read_field` and `seen` use. The list lives until the
// program ends, so the views must point at text that does too.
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

// Reads values by the kind of the field they go into; the first failure ends
// the read. Keys of a map are taken in the order the node holds them (bytes).
class Reader {
 public:
  explicit Reader(TreeForm form) : form_(form) {}

  ReadStatus read(const ConfigNode& node, bool& out) const {
    if (node.kind != ConfigNode::Kind::Bool) return type_error(node, expected_kind::kBoolean);
    out = node.boolean;
    return {};
  }

  ReadStatus read(const ConfigNode& node, std::uint32_t& out) const {
    if (node.kind == ConfigNode::Kind::Unsigned && node.unsigned_value <= std::numeric_limits<std::uint32_t>::max()) {
      out = static_cast<std::uint32_t>(node.unsigned_value);
      return {};
    }
    // An integer of the wrong size or sign is a wrong value, anything else a wrong type:
    // 4294967296 and -1 get the value message, the text "5" gets the type message.
    if (node.kind == ConfigNode::Kind::Unsigned || node.kind == ConfigNode::Kind::Signed) {
      return value_error(node, expected_kind::kU32);
    }
    return type_error(node, expected_kind::kU32);
  }

  ReadStatus read(const ConfigNode& node, std::uint64_t& out) const {
    if (node.kind == ConfigNode::Kind::Unsigned && node.unsigned_value <= kLargestWritableInteger) {
      out = node.unsigned_value;
      return {};
    }
    if (node.kind == ConfigNode::Kind::Unsigned) {
      // The JSON form has no place to point at: the key says where.
      return failure(fmt::format("invalid value: {} for key `{}`, expected {}", describe(node).description(),
                                 key_path(), kLargestWritableIntegerText),
                     node.span);
    }
    // No range test is needed, because `set_integer` leaves only negative numbers as Signed.
    if (node.kind == ConfigNode::Kind::Signed) return value_error(node, expected_kind::kU64);
    return type_error(node, expected_kind::kU64);
  }

  // Integers are accepted for a float key, so 5 reads as 5.0; beyond 2^53 the conversion may
  // round.
  ReadStatus read(const ConfigNode& node, double& out) const {
    switch (node.kind) {
      case ConfigNode::Kind::Unsigned:
        out = static_cast<double>(node.unsigned_value);
        return {};
      case ConfigNode::Kind::Signed:
        out = static_cast<double>(node.signed_value);
        return {};
      case ConfigNode::Kind::Float:
        if (!std::isfinite(node.float_value)) return value_error(node, kFiniteNumberText);
        out = node.float_value;
        return {};
      default:
        return type_error(node, expected_kind::kF64);
    }
  }

  ReadStatus read(const ConfigNode& node, std::string& out) const {
    if (node.kind != ConfigNode::Kind::Text) return type_error(node, expected_kind::kString);
    out = node.text;
    return {};
  }

  ReadStatus read(const ConfigNode& node, OptionValue& out) const {
    switch (node.kind) {
      case ConfigNode::Kind::Bool:
        out = node.boolean;
        return {};
      case ConfigNode::Kind::Unsigned:
        // 9223372036854775808 and above do not fit the signed alternative; the break leads to the
        // shared mismatch message instead of a wrapped negative number.
        if (node.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
        out = static_cast<std::int64_t>(node.unsigned_value);
        return {};
      case ConfigNode::Kind::Signed:
        out = node.signed_value;
        return {};
      case ConfigNode::Kind::Text:
        out = node.text;
        return {};
      default:
        break;
    }
    return failure(std::string(kOptionValueMismatch), node.span);
  }

  template <ConfigEnum E>
  ReadStatus read(const ConfigNode& node, E& out) const {
    if (node.kind == ConfigNode::Kind::Text) {
      const auto value = from_text<E>(node.text);
      if (!value) return failure(unknown_variant_text<E>(node.text), node.span);
      out = *value;
      return {};
    }
    // The two forms word a non-text value differently; this is the only place where `form_`
    // matters.
    if (form_ == TreeForm::Toml) return failure("wanted string or table", node.span);
    const std::string_view name = enum_type_name<E>();
    return type_error(node, name.empty() ? expected_kind::kString : name);
  }

  template <typename T>
  ReadStatus read(const ConfigNode& node, std::optional<T>& out) const {
    // Null clears the optional. A key that is absent never gets here and keeps the record's
    // default.
    if (node.kind == ConfigNode::Kind::Null) {
      out.reset();
      return {};
    }
    T value{};
    if (auto status = read(node, value); !status) return status;
    out = std::move(value);
    return {};
  }

  template <typename T>
  ReadStatus read(const ConfigNode& node, std::vector<T>& out) const {
    if (node.kind != ConfigNode::Kind::List) return type_error(node, expected_kind::kSequence);
    std::vector<T> values;
    values.reserve(node.items.size());
    for (const ConfigNode& item : node.items) {
      T value{};
      // The element is stored only after its read, so `values.size()` is still its own index: the
      // second element gets "[1]".
      path_.push_back(fmt::format("[{}]", values.size()));
      // Returning before the pop is deliberate: the path then still ends at the element that
      // failed.
      if (auto status = read(item, value); !status) return status;
      path_.pop_back();
      values.push_back(std::move(value));
    }
    out = std::move(values);
    return {};
  }

  template <typename V>
  ReadStatus read(const ConfigNode& node, std::map<std::string, V>& out) const {
    if (node.kind != ConfigNode::Kind::Map) return type_error(node, expected_kind::kMap);
    std::map<std::string, V> values;
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      V value{};
      if (auto status = read(node.items[i], value); !status) return status;
      // `keys` and `items` must have equal length. Should a key occur twice, the later value wins.
      values.insert_or_assign(node.keys[i], std::move(value));
    }
    out = std::move(values);
    return {};
  }

  template <Record R>
  ReadStatus read(const ConfigNode& node, R& out) const {
    if (node.kind == ConfigNode::Kind::Map) return read_keyed(node, out);
    if (node.kind == ConfigNode::Kind::List) return read_positional(node, out);
    return type_error(node, expected_kind::record(RecordName<R>::value));
  }

 private:
  static tl::unexpected<ReadFailure> type_error(const ConfigNode& node, std::string_view expected) {
    return failure(invalid_type_message(describe(node), expected), node.span);
  }
  static tl::unexpected<ReadFailure> value_error(const ConfigNode& node, std::string_view expected) {
    return failure(invalid_value_message(describe(node), expected), node.span);
  }

  // Members differ in type, so a number known only at run time cannot select one directly. The
  // visitor runs over all fields and acts on the one whose count equals `index`; there the
  // member's static type picks the `read` overload.
  template <Record R>
  ReadStatus read_field(R& record, std::size_t index, const ConfigNode& value) const {
    ReadStatus status;
    std::size_t i = 0;
    visit_fields(record, [&](std::string_view key, auto& member, unsigned) {
      // The count must advance before the early return, or no field after the first would be
      // reached.
      if (i++ != index) return;
      path_.emplace_back(key);
      status = read(value, member);
      if (status) path_.pop_back();
    });
    return status;
  }

  // The key being read, as "engine[1].nodes"; after a failure, the key that failed.
  std::string key_path() const {
    std::string out;
    for (const std::string& part : path_) {
      // A list place attaches without a dot. `front()` needs a non-empty part, which holds for
      // "[n]" and requires that no field key is empty.
      if (!out.empty() && part.front() != '[') out += '.';
      out += part;
    }
    return out;
  }

  // The keyed form: keys in byte order, unknown keys refused, required keys
  // checked after the last one.
  template <Record R>
  ReadStatus read_keyed(const ConfigNode& node, R& out) const {
    const auto& names = field_names<R>();
    R record{};
    std::vector<bool> seen(names.size(), false);
    for (std::size_t k = 0; k < node.keys.size(); ++k) {
      // The position found in `names` doubles as the field number, so both must follow the same
      // visiting order.
      const auto found = std::find(names.begin(), names.end(), node.keys[k]);
      if (found == names.end()) return failure(unknown_field_message(node.keys[k], names), node.key_spans[k]);
      const auto index = static_cast<std::size_t>(found - names.begin());
      // Tested before the value is read, so a repeated key is refused even when its second value
      // is bad.
      if (seen[index]) return failure(duplicate_field_message(node.keys[k]), node.key_spans[k]);
      seen[index] = true;
      if (auto status = read_field(record, index, node.items[k]); !status) return status;
    }
    ReadStatus status;
    std::size_t i = 0;
    visit_fields(record, [&](std::string_view key, auto&, unsigned flags) {
      // Testing `status` first keeps the first missing key in field order. A missing key has no
      // span of its own, so the enclosing record's is given.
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
  ReadStatus read_positional(const ConfigNode& node, R& out) const {
    const auto& names = field_names<R>();
    R record{};
    // Stops at the shorter of the two, so neither the list nor the field table is overrun.
    const std::size_t given = std::min(node.items.size(), names.size());
    for (std::size_t i = 0; i < given; ++i) {
      if (auto status = read_field(record, i, node.items[i]); !status) return status;
    }
    // Surplus elements are refused only after those that have a field were read, so a bad value
    // among them is reported before the length.
    if (node.items.size() > names.size()) {
      return failure(invalid_length_message(node.items.size(), expected_kind::sequence_length(names.size())),
                     node.span);
    }
    ReadStatus status;
    std::size_t i = 0;
    visit_fields(record, [&](std::string_view, auto& member, unsigned flags) {
      using Member = std::remove_cvref_t<decltype(member)>;
      // With five fields and three values, fields 3 and 4 are examined: a plain one keeps its
      // default, while a required or optional one makes the read fail with length 3.
      const bool has_default = !(flags & kRequired) && !IsOptional<Member>::value;
      if (status && i >= given && !has_default) {
        status = failure(
            invalid_length_message(given, expected_kind::record_length(RecordName<R>::value, names.size())), node.span);
      }
      ++i;
    });
    if (!status) return status;
    out = std::move(record);
    return {};
  }

  TreeForm form_;
  // The keys and list places from the root to the value being read; a failed
  // read leaves its own on (the read ends there).
  mutable std::vector<std::string> path_;
};

}  // namespace

// Zero counts as unsigned. Only the member that matches `kind` is written, so the others must not
// be consulted. The integer overloads of `Reader` depend on this split: a non-negative number left
// as Signed would be refused for unsigned keys.
void set_integer(ConfigNode& out, std::int64_t value) {
  if (value < 0) {
    out.kind = ConfigNode::Kind::Signed;
    out.signed_value = value;
  } else {
    out.kind = ConfigNode::Kind::Unsigned;
    out.unsigned_value = static_cast<std::uint64_t>(value);
  }
}

tl::expected<TournamentConfig, ReadFailure> read_config_tree(const ConfigNode& root, TreeForm form) {
  TournamentConfig config;
  // A new Reader for each call starts with an empty path, so nothing of an earlier failure shows
  // in a later message.
  if (auto status = Reader(form).read(root, config); !status) return tl::unexpected(std::move(status.error()));
  return config;
}

}  // namespace thandrosil::config_text
