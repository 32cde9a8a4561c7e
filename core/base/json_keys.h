// The vocabulary of a key table: how a record that the event log carries (or
// the desktop program's lifecycle store keeps) describes its JSON object once,
// beside its type, for both its writer and its reader (the walks are in
// core/base/json_fields.h).
//
// A table is a function template found by argument-dependent lookup that
// hands a visitor every key in written order, with the field and its rule:
//
//   template <json::RecordOf<TieBreakValue> R, typename V>
//   void visit_fields(R& value, V&& v) {
//     v("criterion", value.criterion);
//     v("value", value.value);
//   }
//   template <> struct json::RecordName<TieBreakValue> { static constexpr std::string_view value = "TieBreakValue"; };
//
// The key texts, their order and rules reach disk: never change them.
// Constant data only: safe on any thread.
#pragma once

#include <concepts>
#include <string_view>
#include <type_traits>

namespace thandrosil::json {

// How a key is written and read beyond its value's type. Without a rule a key
// is always written (an absent optional as null) and must be given on reading
// (an optional one may be missing: absent).
enum KeyRule : unsigned {
  kPlain = 0,
  kOmitted = 1,    // not written when absent, false or empty
  kDefaulted = 2,  // missing, also past the end of the positional form: the field keeps its default
  kUsize = 4,      // an unsigned count whose errors say "usize" (also for each element of a list)
};

// The record's name as type and length errors quote it ("struct {name}").
template <typename R>
struct RecordName;

// A table's parameter: the record, const for writing.
template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

}  // namespace thandrosil::json
