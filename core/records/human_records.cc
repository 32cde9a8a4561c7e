/*
 * Converts the tournament records to and from JSON through the shared record functions, which take
 * keys and their order from the header's field tables. It also computes how many results a
 * tournament can still reach in total, from the rounds generated so far and the planned size of
 * the rest.
 */
#include "core/records/human_records.h"

#include "core/base/json_fields.h"
#include "core/base/result.h"
#include "core/base/saturating.h"

namespace thandrosil {

void write_human_player_event(std::string& out, const HumanPlayerEvent& player) {
  (void)json::write_record(out, player);  // no numbers that could fail
}

void write_human_pairing_event(std::string& out, const HumanPairingEvent& pairing) {
  (void)json::write_record(out, pairing);
}

void write_human_result_event(std::string& out, const HumanResultEvent& result) {
  (void)json::write_record(out, result);
}

TextResult<Availability> read_availability(const json::Value& value) {
  return json::read_enum_as<Availability>(value, kAvailabilityTexts);
}

TextResult<HumanPlayerEvent> read_human_player_event(const json::Value& value) {
  return json::read_record_as<HumanPlayerEvent>(value);
}

TextResult<HumanPairingEvent> read_human_pairing_event(const json::Value& value) {
  return json::read_record_as<HumanPairingEvent>(value);
}

TextResult<HumanResultEvent> read_human_result_event(const json::Value& value) {
  return json::read_record_as<HumanResultEvent>(value);
}

std::uint64_t human_results_possible(std::uint32_t rounds, std::uint64_t boards_per_round,
                                     const std::map<std::uint32_t, std::uint64_t>& generated_boards) {
  std::uint64_t possible = 0;
  std::uint64_t ungenerated = rounds;
  for (const auto& [round, boards] : generated_boards) {
    // Skipping rounds outside 1 to `rounds` keeps `ungenerated` from falling below zero, since map
    // keys are unique and each counted round subtracts one.
    if (round == 0 || round > rounds) continue;
    possible = saturating_add(possible, boards);
    --ungenerated;
  }
  // With 5 rounds of 10 planned boards and rounds 1 and 2 generated with 10 and 9, this gives 19 +
  // 3 × 10 = 49. Huge inputs stop at the maximum instead of wrapping.
  return saturating_add(possible, saturating_mul(ungenerated, boards_per_round));
}

}  // namespace thandrosil
