// Incidents: the problems of the open run an operator should see and may act
// on, kept in the session state's incident table by a stable identifier, so
// that the same problem reported again raises a counter on one entry.
//
// The identifier hashes the code, the engine and the report's detail with
// letter case, runs of digits and runs of white space normalised: two crash
// reports of one engine that differ only in an exit code or a process id make
// one incident; the same detail from another engine makes another. The
// identifier and the listing order reach the interface.
//
// Threads: every operation runs under the session state lock that its caller
// holds (the bridge, a resume or open replaying a log, the run thread at the
// end of a run); none takes a lock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/session/records.h"
#include "gui/session/state.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

inline constexpr std::string_view kWarning = "warning";
inline constexpr std::string_view kCritical = "critical";

// What a raiser reports (the input of `record_incident`).
struct IncidentReport {
  std::optional<std::uint64_t> game{};
  std::string code;
  std::string summary;
  std::string detail;
  std::optional<std::string> engine{};
  std::optional<std::string> recovery_result{};
  std::string severity{kWarning};  // "warning" or "critical"
  bool recovery_attempted = false;
  bool tournament_continues = false;
};

// The fixed part of a report for each code an engine error can raise.
struct IncidentCodeInfo {
  std::string_view summary;
  std::string_view severity;
  bool recovery_attempted = false;
};

// The recovery result of the codes whose recovery is a restart.
inline constexpr std::string_view kRestartScheduled = "Restart scheduled before the engine's next game";

// ---------------------------------------------------------------------------
// Operations

// The summary, severity and recovery flag of a code; for a code not in the
// table "Engine failure", "warning", false.
IncidentCodeInfo incident_code_info(std::string_view code);

// The normalised detail of the key: ASCII letters lower-cased, each run of
// ASCII digits one "#", each run of Unicode white space one space, trimmed,
// at most 180 characters.
std::string normalise_incident_detail(std::string_view detail);

// "incident-" and the 16 lowercase hex digits of the 64-bit FNV-1a hash of
// "{code}|{engine}|{normalised detail}". A time forfeit's detail only names
// the colour that lost ("White loses on time"), so it is left out of the key:
// one engine's time losses are one incident, whichever side it played.
std::string incident_id(std::string_view code, std::string_view engine, std::string_view detail);

// Merges the report into the incident of its identifier, or creates one
// (and drops the incident seen longest ago beyond 50). `seq` and `t_ms` are
// those of the event behind the report, `wall_ms` its Unix milliseconds.
void record_incident(SessionState& state, std::uint64_t seq, std::uint64_t t_ms, std::int64_t wall_ms,
                     const IncidentReport& report);

// Notes an engine's automatic restart on the latest incident of that engine
// that tried to recover: its recovery result becomes `text` and the run goes
// on. Nothing changes without such an incident.
void note_engine_restart(SessionState& state, std::string_view engine, std::string_view text, std::uint64_t seq,
                         std::uint64_t t_ms, std::int64_t wall_ms);

// The listing order: a critical incident before any other, then the one seen
// last first. A strict weak order for a stable sort.
bool incident_order(const Incident& a, const Incident& b);

}  // namespace thandrosil
