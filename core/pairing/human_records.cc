#include "core/pairing/human_records.h"

namespace thandrosil {

namespace {

void write_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::write_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

void write_human_player_event(std::string& out, const HumanPlayerEvent& player) {
  out += "{\"id\":";
  json::write_string(out, player.id);
  out += ",\"name\":";
  json::write_string(out, player.name);
  out += ",\"tpn\":";
  json::write_unsigned(out, player.tpn);
  out += ",\"rating\":";
  json::write_unsigned(out, player.rating);
  out += ",\"title\":";
  write_optional_text(out, player.title);
  out += ",\"federation\":";
  write_optional_text(out, player.federation);
  out += ",\"fide-id\":";
  if (player.fide_id) {
    json::write_unsigned(out, *player.fide_id);
  } else {
    out += "null";
  }
  out += '}';
}

void write_human_pairing_event(std::string& out, const HumanPairingEvent& pairing) {
  out += "{\"board\":";
  json::write_unsigned(out, pairing.board);
  out += ",\"white\":";
  json::write_string(out, pairing.white);
  out += ",\"black\":";
  json::write_string(out, pairing.black);
  out += '}';
}

void write_human_result_event(std::string& out, const HumanResultEvent& result) {
  out += "{\"round\":";
  json::write_unsigned(out, result.round);
  out += ",\"board\":";
  json::write_unsigned(out, result.board);
  out += ",\"white\":";
  json::write_string(out, result.white);
  out += ",\"black\":";
  json::write_string(out, result.black);
  out += ",\"kind\":\"";
  out += human_result_kind_text(result.kind);
  out += "\",\"reversed-colors\":";
  json::write_bool(out, result.reversed_colors);
  out += ",\"revision\":";
  json::write_unsigned(out, result.revision);
  out += ",\"reason\":";
  json::write_string(out, result.reason);
  out += '}';
}

json::Read<Availability> read_availability(const json::Value& value) {
  return json::read_enum_as<Availability>(value, kAvailabilityTexts);
}

json::Read<HumanPlayerEvent> read_human_player_event(const json::Value& value) {
  using json::Missing;
  static constexpr json::FieldRule kFields[] = {
      {"id", Missing::Required},     {"name", Missing::Required},       {"tpn", Missing::Required},
      {"rating", Missing::Required}, {"title", Missing::Absent},        {"federation", Missing::Absent},
      {"fide-id", Missing::Absent},
  };
  static constexpr json::RecordShape kShape{"HumanPlayerEvent", kFields};
  HumanPlayerEvent player;
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    switch (i) {
      case 0: return json::assign(player.id, json::read_text(v));
      case 1: return json::assign(player.name, json::read_text(v));
      case 2: return json::assign(player.tpn, json::read_u32(v));
      case 3: return json::assign(player.rating, json::read_u32(v));
      case 4: return json::assign(player.title, json::read_optional(v, json::read_text));
      case 5: return json::assign(player.federation, json::read_optional(v, json::read_text));
      default: return json::assign(player.fide_id, json::read_optional(v, json::read_u64));
    }
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return player;
}

json::Read<HumanPairingEvent> read_human_pairing_event(const json::Value& value) {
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
