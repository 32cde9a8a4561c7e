/*
 * Converts player, pairing and result events to and from JSON. A writer appends one object to the
 * caller's string; the matching reader gives `read_record` a table of field names and a callback
 * that stores each value according to its position in that table. Writers and readers spell out
 * the keys separately, so a key renamed on one side must be renamed on the other.
 */
#include "core/pairing/human_records.h"

#include "core/base/json_object.h"

namespace thandrosil {

void write_human_player_event(std::string& out, const HumanPlayerEvent& player) {
  json::ObjectWriter w(out);
  w.text("id", player.id);
  w.text("name", player.name);
  w.unsigned_number("tpn", player.tpn);
  w.unsigned_number("rating", player.rating);
  w.optional("title", player.title, json::write_string);
  w.optional("federation", player.federation, json::write_string);
  w.optional("fide-id", player.fide_id, json::write_unsigned);
  (void)w.close();  // no numbers that could fail
}

void write_human_pairing_event(std::string& out, const HumanPairingEvent& pairing) {
  json::ObjectWriter w(out);
  w.unsigned_number("board", pairing.board);
  w.text("white", pairing.white);
  w.text("black", pairing.black);
  (void)w.close();
}

void write_human_result_event(std::string& out, const HumanResultEvent& result) {
  json::ObjectWriter w(out);
  w.unsigned_number("round", result.round);
  w.unsigned_number("board", result.board);
  w.text("white", result.white);
  w.text("black", result.black);
  // Stored as its text. The reader looks it up in `kHumanResultKindTexts`, so both must use the
  // same spellings for a record to read back.
  w.text("kind", human_result_kind_text(result.kind));
  w.boolean("reversed-colors", result.reversed_colors);
  w.unsigned_number("revision", result.revision);
  w.text("reason", result.reason);
  (void)w.close();
}

// A single value matched against a table of texts, not an object, so it needs no field rules.
json::Read<Availability> read_availability(const json::Value& value) {
  return json::read_enum_as<Availability>(value, kAvailabilityTexts);
}

json::Read<HumanPlayerEvent> read_human_player_event(const json::Value& value) {
  using json::Missing;
  // The order of this table is tied to the switch below: entry 4, `title`, is stored by case 4.
  // Moving or inserting a field means renumbering the cases.
  static constexpr json::FieldRule kFields[] = {
      {"id", Missing::Required},     {"name", Missing::Required},       {"tpn", Missing::Required},
      {"rating", Missing::Required}, {"title", Missing::Absent},        {"federation", Missing::Absent},
      {"fide-id", Missing::Absent},
  };
  static constexpr json::RecordShape kShape{"HumanPlayerEvent", kFields};
  HumanPlayerEvent player;
  // Stores straight into `player` through the reference capture, so the fields read before a
  // failure are already set.
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    switch (i) {
      case 0: return json::assign(player.id, json::read_text(v));
      case 1: return json::assign(player.name, json::read_text(v));
      case 2: return json::assign(player.tpn, json::read_u32(v));
      case 3: return json::assign(player.rating, json::read_u32(v));
      case 4: return json::assign(player.title, json::read_optional(v, json::read_text));
      case 5: return json::assign(player.federation, json::read_optional(v, json::read_text));
      // Read at 64 bits, while the other numbers in these records must fit 32.
      default: return json::assign(player.fide_id, json::read_optional(v, json::read_u64));
    }
  };
  // Only the error is passed on; the partly filled player is dropped.
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return player;
}

json::Read<HumanPairingEvent> read_human_pairing_event(const json::Value& value) {
  // No rule says what a missing key means, so the default of `FieldRule` decides, unlike in the
  // player's table.
  static constexpr json::FieldRule kFields[] = {{"board"}, {"white"}, {"black"}};
  static constexpr json::RecordShape kShape{"HumanPairingEvent", kFields};
  HumanPairingEvent pairing;
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    switch (i) {
      case 0: return json::assign(pairing.board, json::read_u32(v));
      case 1: return json::assign(pairing.white, json::read_text(v));
      default: return json::assign(pairing.black, json::read_text(v));
    }
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return pairing;
}

json::Read<HumanResultEvent> read_human_result_event(const json::Value& value) {
  static constexpr json::FieldRule kFields[] = {{"round"}, {"board"},           {"white"},    {"black"},
                                                {"kind"},  {"reversed-colors"}, {"revision"}, {"reason"}};
  static constexpr json::RecordShape kShape{"HumanResultEvent", kFields};
  HumanResultEvent result;
  // The table has positions 0 to 7; `default` takes 7, `reason`. A ninth field added without its
  // own case would overwrite `reason`.
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    switch (i) {
      case 0: return json::assign(result.round, json::read_u32(v));
      case 1: return json::assign(result.board, json::read_u32(v));
      case 2: return json::assign(result.white, json::read_text(v));
      case 3: return json::assign(result.black, json::read_text(v));
      case 4: return json::assign(result.kind, json::read_enum_as<HumanResultKind>(v, kHumanResultKindTexts));
      case 5: return json::assign(result.reversed_colors, json::read_bool(v));
      case 6: return json::assign(result.revision, json::read_u32(v));
      default: return json::assign(result.reason, json::read_text(v));
    }
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return result;
}

}  // namespace thandrosil
