/*
 * Folds problem reports into a bounded table of incidents, where each entry is found by a hash of
 * its code, engine and normalised detail. A report either updates the entry its identifier finds
 * or creates a new one, and creation is the step that can push old entries out. A restart takes
 * another path: it searches by engine for the entry to annotate, and leaves the occurrence count
 * alone. The table belongs to the session state, so nothing is kept here between calls.
 */
#include "gui/session/incidents.h"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/utf8.h"

namespace thandrosil {

namespace {

struct CodeRow {
  std::string_view code;
  IncidentCodeInfo info;
};

// The codes are the strings that `engine_error_code` in the intake returns, so a code renamed on
// one side falls back to "Engine failure". The last flag decides whether a later restart can be
// noted on the incident.
constexpr std::array<CodeRow, 7> kEngineCodes = {{
    {"process-crash", {"Engine process crashed", kWarning, true}},
    {"stall", {"Engine stopped responding", kWarning, true}},
    {"protocol-failure", {"Engine protocol failure", kWarning, true}},
    {"illegal-move", {"Engine returned an illegal move", kWarning, false}},
    {"null-move", {"Engine returned a null move", kWarning, false}},
    {"startup-failure", {"Engine failed to start", kCritical, false}},
    {"automatic-restart-failed", {"Automatic restart failed", kCritical, false}},
}};

constexpr std::size_t kDetailKeyLimit = 180;  // characters of the normalised detail

// Fullness is measured before the push, so at the limit one event goes in and the oldest goes out.
void push_recent_event(Incident& incident, IncidentEvent event) {
  const bool full = incident.recent_events.size() >= kIncidentEventLimit;
  incident.recent_events.push_back(std::move(event));
  if (full) incident.recent_events.erase(incident.recent_events.begin());
}

// The actions come from the report that creates the incident; `merge` does not work them out
// again. A report with both a game and an engine gets six, the game's first.
std::vector<std::string> actions_for(const IncidentReport& report) {
  std::vector<std::string> actions;
  if (report.game) actions.insert(actions.end(), {"open-game", "override-result", "void-replay"});
  if (report.engine) actions.insert(actions.end(), {"load-transcript", "reveal-transcript", "withdraw-engine"});
  if (report.code == "persistence-failure") actions.emplace_back("reveal-run-folder");
  return actions;
}

// Severity, summary and actions stay as the first report set them. A repeat without a game or a
// recovery result keeps the earlier value, and a recovery once attempted stays marked.
void merge(Incident& incident, std::uint64_t seq, std::uint64_t t_ms, std::int64_t wall_ms,
           const IncidentReport& report) {
  incident.last_seen = wall_ms;
  // The count stops at its maximum, where a plain increment would wrap to 0.
  if (incident.occurrence_count < std::numeric_limits<std::uint64_t>::max()) ++incident.occurrence_count;
  if (report.game) incident.game = report.game;
  incident.detail = report.detail;
  incident.tournament_continues = report.tournament_continues;
  incident.recovery_attempted = incident.recovery_attempted || report.recovery_attempted;
  if (report.recovery_result) incident.recovery_result = report.recovery_result;
  push_recent_event(incident, IncidentEvent{seq, t_ms, report.code, report.detail});
}

Incident create(std::string id, std::uint64_t seq, std::uint64_t t_ms, std::int64_t wall_ms,
                const IncidentReport& report) {
  Incident incident;
  incident.id = std::move(id);
  incident.severity = report.severity;
  incident.code = report.code;
  incident.engine = report.engine;
  incident.game = report.game;
  incident.first_seen = wall_ms;
  incident.last_seen = wall_ms;
  incident.occurrence_count = 1;
  incident.summary = report.summary;
  incident.detail = report.detail;
  incident.recovery_attempted = report.recovery_attempted;
  incident.recovery_result = report.recovery_result;
  incident.tournament_continues = report.tournament_continues;
  incident.available_actions = actions_for(report);
  incident.recent_events = {IncidentEvent{seq, t_ms, report.code, report.detail}};
  return incident;
}

// Drops the incident seen longest ago; among equals the first identifier.
void evict_oldest(std::map<std::string, Incident>& table) {
  // Needs a table that is not empty, which the caller's size test guarantees.
  auto oldest = table.begin();
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->second.last_seen < oldest->second.last_seen) oldest = it;
  }
  table.erase(oldest);
}

}  // namespace

IncidentCodeInfo incident_code_info(std::string_view code) {
  for (const CodeRow& row : kEngineCodes) {
    if (row.code == code) return row.info;
  }
  return {"Engine failure", kWarning, false};
}

// Makes details that differ in numbers, case or spacing equal. "Exit code 139,  PID 42" becomes
// "exit code #, pid #", and "0x1F" becomes "#x#f".
std::string normalise_incident_detail(std::string_view raw) {
  // An empty `repaired` doubles as the sign that `raw` is used as it stands, which spares valid
  // text a copy.
  const std::string repaired = is_valid_utf8(raw) ? std::string() : repair_utf8(raw);
  const std::string_view detail = repaired.empty() ? raw : std::string_view(repaired);
  // Built as scalar values so the 180-character limit counts characters.
  std::u32string built;
  bool in_digits = false;
  for (std::size_t i = 0; i < detail.size();) {
    const Utf8Sequence sequence = decode_utf8(detail, i);
    const char32_t c = sequence.code_point;
    i += sequence.length;
    if (c >= '0' && c <= '9') {
      if (!in_digits) built += U'#';
      in_digits = true;
      continue;
    }
    in_digits = false;
    if (is_unicode_whitespace(c)) {
      // Every kind of white space is stored as a plain space, so looking at the last character is
      // enough to collapse a run.
      if (built.empty() || built.back() != U' ') built += U' ';
    } else {
      built += (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    }
  }
  // Only single spaces are left as white space, so trimming takes at most one at each end.
  std::size_t first = 0;
  std::size_t last = built.size();
  if (first < last && built[first] == U' ') ++first;
  if (first < last && built[last - 1] == U' ') --last;
  // The limit applies after digits and spaces are collapsed. Details that first differ beyond it
  // share one identifier.
  last = std::min(last, first + kDetailKeyLimit);
  std::string out;
  for (std::size_t k = first; k < last; ++k) append_utf8(out, built[k]);
  return out;
}

std::string incident_id(std::string_view code, std::string_view engine, std::string_view detail) {
  const bool colour_only = code == "time-forfeit";
  const std::string key =
      fmt::format("{}|{}|{}", code, engine, colour_only ? std::string() : normalise_incident_detail(detail));
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // The bytes must be unsigned: a signed char above 0x7f would sign-extend and change the upper
  // half of the hash, and with it the identifier. The multiplication wraps at 64 bits, as the hash
  // requires.
  for (unsigned char byte : key) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("incident-{:016x}", hash);
}

void record_incident(SessionState& state, std::uint64_t seq, std::uint64_t t_ms, std::int64_t wall_ms,
                     const IncidentReport& report) {
  std::string id = incident_id(report.code, report.engine.value_or(""), report.detail);
  auto& table = state.incident_table;
  if (auto it = table.find(id); it != table.end()) {
    merge(it->second, seq, t_ms, wall_ms, report);
    return;
  }
  // The new entry takes part in the eviction below, so in a full table a report with the oldest
  // `wall_ms` can be dropped at once.
  Incident incident = create(id, seq, t_ms, wall_ms, report);
  table.emplace(std::move(id), std::move(incident));
  while (table.size() > kIncidentLimit) evict_oldest(table);
}

void note_engine_restart(SessionState& state, std::string_view engine, std::string_view text, std::uint64_t seq,
                         std::uint64_t t_ms, std::int64_t wall_ms) {
  Incident* latest = nullptr;
  for (auto& [id, incident] : state.incident_table) {
    // An incident without an engine differs from any name, so it is passed over here too.
    if (incident.engine != engine || !incident.recovery_attempted) continue;
    // Ascending identifiers with >=: among equal times the last identifier wins.
    if (latest == nullptr || incident.last_seen >= latest->last_seen) latest = &incident;
  }
  if (latest == nullptr) return;
  latest->recovery_result = std::string(text);
  latest->tournament_continues = true;
  // A restart counts as a sighting: it moves the incident up the listing and makes it a later
  // candidate for eviction.
  latest->last_seen = wall_ms;
  push_recent_event(*latest, IncidentEvent{seq, t_ms, "automatic-restart", std::string(text)});
}

// Any severity text other than "critical" falls in the second group. Two incidents of one group
// with equal times compare as equal, so a stable sort leaves them in the order it found them.
bool incident_order(const Incident& a, const Incident& b) {
  const bool a_critical = a.severity == kCritical;
  const bool b_critical = b.severity == kCritical;
  if (a_critical != b_critical) return a_critical;
  return a.last_seen > b.last_seen;
}

}  // namespace thandrosil
