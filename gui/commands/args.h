// The argument reader: one call's argument payload read key by key, each key
// with the type its command's row names, each failure one text,
//   "invalid args `{key}` for command `{command}`: {cause}".
// The cause is "command {} missing required key {}" for a required key that
// is absent (or a call without an argument object); "command {} expected a
// value for key {} but the IPC call used a bytes payload" for a call that
// carried raw bytes; otherwise the JSON reader's text naming what was found
// and what was expected ("invalid type: floating point `2.5`, expected u64",
// "invalid value: integer `-1`, expected u64", "unknown variant `x`,
// expected one of …").
//
// Optional keys treat absent and null alike. Keys are compared exactly; keys
// a command does not read are ignored.
//
// A reader belongs to the thread that runs its command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_text.h"
#include "core/base/result.h"
#include "core/records/human_records.h"
#include "gui/session/games.h"

namespace thandrosil::commands {

// What the shell handed over as a call's arguments.
struct CallPayload {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  json::Value value;  // Json: the arguments (an object, or anything else read as no object)

  static CallPayload json(json::Value v) { return CallPayload{Kind::Json, std::move(v)}; }
  static CallPayload bytes() { return CallPayload{Kind::Bytes, {}}; }
};

// "invalid args `{key}` for command `{command}`: {cause}".
std::string argument_error(std::string_view key, std::string_view command, std::string_view cause);
// "command {command} missing required key {key}".
std::string missing_key_cause(std::string_view command, std::string_view key);

class ArgumentReader {
 public:
  // `payload` must outlive the reader.
  ArgumentReader(std::string_view command, const CallPayload& payload) : command_(command), payload_(payload) {}

  std::string_view command() const { return command_; }

  // --- Required: absent or null is an error
  TextResult<std::string> text(std::string_view key) const;
  TextResult<bool> truth(std::string_view key) const;
  TextResult<std::uint16_t> u16(std::string_view key) const;
  TextResult<std::uint32_t> u32(std::string_view key) const;
  TextResult<std::uint64_t> u64(std::string_view key) const;
  TextResult<std::vector<std::string>> texts(std::string_view key) const;
  TextResult<HumanResultKind> result_kind(std::string_view key) const;
  TextResult<Availability> availability(std::string_view key) const;
  TextResult<CompletedGameFilters> filters(std::string_view key) const;
  // Any value, null included, passed on as it is; absent is an error.
  TextResult<json::Value> value(std::string_view key) const;

  // --- Optional: absent and null give nothing
  TextResult<std::optional<std::string>> optional_text(std::string_view key) const;
  TextResult<std::optional<bool>> optional_truth(std::string_view key) const;
  TextResult<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;

 private:
  // The key's value, nothing when absent (or no object), or the bytes error.
  TextResult<const json::Value*> find(std::string_view key) const;
  // The key's value, which must be present and not null (null is a type error
  // of the reader, absent the missing-key error).
  TextResult<const json::Value*> required(std::string_view key) const;
  std::string fail(std::string_view key, std::string_view cause) const;

  std::string_view command_;
  const CallPayload& payload_;
};

}  // namespace thandrosil::commands
