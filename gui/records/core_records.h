// The interface's writer (`write_json`, gui/records/conventions.h) of each
// record the core owns and the interface receives. Each hands the record to
// its owner's one writer, so keys, order and texts stay where the record is
// defined; what this adds is the one shape: the owner's failure, where it
// has one, is carried, and a writer that cannot fail answers success.
//
// The records are only declared here, so a command's unit that answers one
// of them includes its owner's header for the type and this one for the
// writer, and nothing heavier comes along.
//
// Pure functions: safe on any thread.
#pragma once

#include <string>

#include "core/base/result.h"

namespace thandrosil {

struct BenchmarkRun;
struct ComparisonReport;
struct ComparisonSignal;
struct ComplianceCheck;
struct ComplianceReport;
struct ConfigDifference;
struct Crosstable;
struct CrosstableCell;
struct EngineOption;
struct EngineProbe;
struct EvalInfo;
struct GameResult;
struct HardwareProfile;
struct HumanPairingEvent;
struct HumanPlayerEvent;
struct HumanResultEvent;
struct LoggedEvent;
struct OpeningInfo;
struct ParticipantResources;
struct PreflightReport;
struct ResourcePlan;
struct RunSummary;
struct StandingRow;
struct TieBreakValue;

// --- Standings (core/records/standings.h); a number that is not finite fails
TextResult<> write_json(std::string& out, const TieBreakValue& value);
TextResult<> write_json(std::string& out, const StandingRow& row);
TextResult<> write_json(std::string& out, const CrosstableCell& cell);
TextResult<> write_json(std::string& out, const Crosstable& crosstable);

// --- A game and its engines (core/records/results.h, core/engine/eval_info.h,
// core/events/event.h, core/engine/session.h, core/engine/probe.h)
TextResult<> write_json(std::string& out, const GameResult& result);
TextResult<> write_json(std::string& out, const EvalInfo& eval);
TextResult<> write_json(std::string& out, const OpeningInfo& opening);
TextResult<> write_json(std::string& out, const EngineOption& option);
TextResult<> write_json(std::string& out, const EngineProbe& probe);
// The event payload: the event-log line (doc/event-log.md). Fails with the
// log's text where a required number is not finite.
TextResult<> write_json(std::string& out, const LoggedEvent& record);

// --- The host and the run's resources (core/platform/hardware.h, core/records/resources.h)
TextResult<> write_json(std::string& out, const HardwareProfile& profile);
TextResult<> write_json(std::string& out, const ParticipantResources& participant);
TextResult<> write_json(std::string& out, const ResourcePlan& plan);

// --- Reports (core/tournament/preflight.h, core/engine/compliance.h,
// core/events/comparison.h, core/events/run_analysis.h, core/events/config_diff.h)
TextResult<> write_json(std::string& out, const PreflightReport& report);
TextResult<> write_json(std::string& out, const ComplianceCheck& check);
TextResult<> write_json(std::string& out, const BenchmarkRun& run);
TextResult<> write_json(std::string& out, const ComplianceReport& report);
TextResult<> write_json(std::string& out, const ComparisonSignal& signal);
TextResult<> write_json(std::string& out, const ComparisonReport& report);
TextResult<> write_json(std::string& out, const RunSummary& summary);
TextResult<> write_json(std::string& out, const ConfigDifference& difference);

// --- The human tournament (core/records/human_records.h)
TextResult<> write_json(std::string& out, const HumanPlayerEvent& player);
TextResult<> write_json(std::string& out, const HumanPairingEvent& pairing);
TextResult<> write_json(std::string& out, const HumanResultEvent& result);

}  // namespace thandrosil
