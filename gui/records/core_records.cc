/*
 * Passes each core record to its owner's writer and turns what that writer reports into a
 * TextResult<>. A writer that already returns TextResult<> has its result handed back unchanged,
 * one with no failure to report is followed by `return {}`, which is success, and the logged
 * event's Result<> has its error converted to text. No state is kept between calls; the text goes
 * to the end of the caller's string, so a record can be written inside a larger one.
 */
#include "gui/records/core_records.h"

#include "core/engine/compliance.h"
#include "core/engine/eval_info.h"
#include "core/engine/probe.h"
#include "core/engine/session.h"
#include "core/events/comparison.h"
#include "core/events/config_diff.h"
#include "core/events/event.h"
#include "core/events/run_analysis.h"
#include "core/platform/hardware.h"
#include "core/records/human_records.h"
#include "core/records/opening_info.h"
#include "core/records/resources.h"
#include "core/records/results.h"
#include "core/records/standings.h"
#include "core/tournament/preflight.h"

namespace thandrosil {

// The owner's result is returned as it is, so a number that is not finite comes back as a failure;
// a `return {}` here would hide it from the caller.
TextResult<> write_json(std::string& out, const TieBreakValue& value) { return write_tie_break_value(out, value); }
TextResult<> write_json(std::string& out, const StandingRow& row) { return write_standing_row(out, row); }
TextResult<> write_json(std::string& out, const CrosstableCell& cell) { return write_crosstable_cell(out, cell); }
TextResult<> write_json(std::string& out, const Crosstable& crosstable) { return write_crosstable(out, crosstable); }

TextResult<> write_json(std::string& out, const GameResult& result) {
  write_game_result(out, result);
  return {};
}
TextResult<> write_json(std::string& out, const EvalInfo& eval) {
  write_eval_info(out, eval);
  return {};
}
TextResult<> write_json(std::string& out, const OpeningInfo& opening) {
  // This owner takes the record first and the string second, the reverse of the writers just
  // above.
  serialize_opening_info(opening, out);
  return {};
}
TextResult<> write_json(std::string& out, const EngineOption& option) {
  write_engine_option(out, option);
  return {};
}
TextResult<> write_json(std::string& out, const EngineProbe& probe) {
  write_engine_probe(out, probe);
  return {};
}
TextResult<> write_json(std::string& out, const LoggedEvent& record) {
  // The core's Result<> has its own error type, so the error is flattened with to_string() before
  // fail_text wraps it as a TextResult<> failure.
  if (Result<> written = serialize_logged_event(record, out); !written) return fail_text(written.error().to_string());
  return {};
}

TextResult<> write_json(std::string& out, const HardwareProfile& profile) {
  serialize_hardware_profile(profile, out);
  return {};
}
TextResult<> write_json(std::string& out, const ParticipantResources& participant) {
  write_participant_resources(out, participant);
  return {};
}
TextResult<> write_json(std::string& out, const ResourcePlan& plan) {
  write_resource_plan(out, plan);
  return {};
}

TextResult<> write_json(std::string& out, const PreflightReport& report) {
  write_preflight_report(out, report);
  return {};
}
TextResult<> write_json(std::string& out, const ComplianceCheck& check) {
  write_compliance_check(out, check);
  return {};
}
TextResult<> write_json(std::string& out, const BenchmarkRun& run) {
  write_benchmark_run(out, run);
  return {};
}
TextResult<> write_json(std::string& out, const ComplianceReport& report) {
  // This writer returns its whole text instead of appending it, hence `+=`; an assignment would
  // erase what `out` already holds, such as the earlier keys of an enclosing record.
  out += write_compliance_report(report);
  return {};
}
TextResult<> write_json(std::string& out, const ComparisonSignal& signal) {
  return write_comparison_signal(out, signal);
}
TextResult<> write_json(std::string& out, const ComparisonReport& report) {
  return write_comparison_report(out, report);
}
TextResult<> write_json(std::string& out, const RunSummary& summary) { return write_run_summary(out, summary); }
TextResult<> write_json(std::string& out, const ConfigDifference& difference) {
  write_config_difference(out, difference);
  return {};
}

TextResult<> write_json(std::string& out, const HumanPlayerEvent& player) {
  write_human_player_event(out, player);
  return {};
}
TextResult<> write_json(std::string& out, const HumanPairingEvent& pairing) {
  write_human_pairing_event(out, pairing);
  return {};
}
TextResult<> write_json(std::string& out, const HumanResultEvent& result) {
  write_human_result_event(out, result);
  return {};
}

}  // namespace thandrosil
