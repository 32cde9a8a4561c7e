#include "gui/lifecycle/history.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/base/result.h"
#include "core/config/config_text.h"
#include "core/config/enums.h"
#include "core/events/replay.h"
#include "core/platform/files.h"
#include "core/records/human_records.h"
#include "gui/lifecycle/names.h"
#include "gui/lifecycle/setups.h"

namespace thandrosil::lifecycle {

namespace {

TextResult<TournamentConfig> load_run_config(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "config.toml";
  auto loaded = [&]() -> Result<TournamentConfig> {
    auto text = platform::read_file(path);
    if (!text) return fail(text.error());
    return load_config_text(*text);
  }();
  if (!loaded) return fail_text(fmt::format("loading {}: {}", path_text(path), loaded.error().to_string()));
  return std::move(*loaded);
}

// The entry's values that come from the configuration alone.
HistoryEntry entry_from_config(const std::filesystem::path& folder, const TournamentConfig& config,
                               std::vector<std::string> participants) {
  HistoryEntry entry;
  entry.run_dir = path_text(folder);
  entry.event_name = config.event.value_or("Tournament");
  entry.format = std::string(to_text(config.format));
  entry.participants = std::move(participants);
  return entry;
}

// The entry of a run whose log cannot be replayed, from its configuration
// alone; "loading {}: {}" when that does not load either.
TextResult<HistoryEntry> provisional_entry(const std::filesystem::path& folder) {
  auto config = load_run_config(folder);
  if (!config) return fail_text(std::move(config.error()));
  HistoryEntry provisional = entry_from_config(folder, *config, fill_engine_names(config->engine));
  provisional.started_ms = provisional.updated_ms = store_now_ms();
  provisional.status = "unfinished";
  provisional.log_bytes = measure_event_log(folder);
  return provisional;
}

void sort_by_update(std::vector<HistoryEntry>& history) {
  std::stable_sort(history.begin(), history.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.updated_ms > b.updated_ms; });
}

}  // namespace

std::uint64_t measure_event_log(const std::filesystem::path& folder) {
  return platform::size_of_file(folder / "events.jsonl").value_or(0);
}

std::vector<std::string> collect_engine_names(const std::vector<EngineConfig>& engines) {
  std::vector<std::string> names;
  for (const EngineConfig& engine : engines) {
    if (engine.name) names.push_back(*engine.name);
  }
  return names;
}

std::vector<std::string> fill_engine_names(const std::vector<EngineConfig>& engines) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < engines.size(); ++i) {
    names.push_back(engines[i].name ? *engines[i].name : fmt::format("Engine {}", i + 1));
  }
  return names;
}

TextResult<HistoryEntry> history_entry_for_run(const std::filesystem::path& folder) {
  // 1. The configuration gives the starting values.
  auto config = load_run_config(folder);
  if (!config) return fail_text(std::move(config.error()));
  HistoryEntry entry = entry_from_config(folder, *config, collect_engine_names(config->engine));

  // 2. The log, record by record (one line in memory at a time).
  auto replaying = [&](const Error& error) {
    return fail_text(fmt::format("replaying {}: {}", path_text(folder), error.to_string()));
  };
  auto replay = EventLogReplay::open(folder);
  if (!replay) return replaying(replay.error());
  std::optional<std::int64_t> first_ms;
  std::int64_t last_ms = 0;
  std::set<std::pair<std::uint32_t, std::uint32_t>> human_boards;  // (round, board)
  std::map<std::uint32_t, std::uint64_t> human_round_boards;       // boards of each round generated
  std::optional<std::uint64_t> started_planned;
  while (true) {
    auto next = replay->next();
    if (!next) return replaying(next.error());
    if (!*next) break;
    const LoggedEvent& record = **next;
    if (!first_ms) first_ms = record.wall_ms;
    last_ms = record.wall_ms;
    if (const auto* started = std::get_if<TournamentStarted>(&record.event)) {
      entry.event_name = started->name;
      entry.participants = started->participants;
      entry.format = started->format;
      entry.planned_games = started->planned_games;
      started_planned = started->planned_games;
      human_round_boards.clear();
    } else if (const auto* generated = std::get_if<HumanRoundGenerated>(&record.event)) {
      human_round_boards[generated->round] = generated->pairings.size();
    } else if (const auto* ended = std::get_if<GameEnded>(&record.event)) {
      if (ended->result.reason != TerminationReason::Voided) ++entry.completed_games;
    } else if (const auto* result = std::get_if<HumanResultRecorded>(&record.event)) {
      // A human tournament plays no engine games: its progress is the boards
      // with a result (a correction is the same board again).
      if (human_boards.emplace(result->result.round, result->result.board).second) ++entry.completed_games;
    } else if (const auto* finished = std::get_if<TournamentFinished>(&record.event)) {
      entry.stop_cause = finished->stop_cause;
    }
  }

  // A human tournament's progress is over the results it can record: a round
  // generated with byes has fewer boards than its start planned.
  const std::uint64_t per_round = entry.participants.size() / 2;
  if (!human_round_boards.empty() && started_planned && per_round > 0) {
    const std::uint64_t rounds =
        std::min<std::uint64_t>(*started_planned / per_round, std::numeric_limits<std::uint32_t>::max());
    entry.planned_games = human_results_possible(static_cast<std::uint32_t>(rounds), per_round, human_round_boards);
  }

  // 3. Times, state and size.
  const std::int64_t now = store_now_ms();
  entry.started_ms = first_ms.value_or(now);
  entry.updated_ms = first_ms ? last_ms : now;
  auto state = read_event_log_state(folder);
  if (!state) return fail_text(state.error().to_string());
  entry.status = std::string(event_log_state_text(*state));
  entry.log_bytes = measure_event_log(folder);
  return entry;
}

TextResult<HistoryEntry> record_run_history(LifecycleStore& store, const std::filesystem::path& folder) {
  auto entry = history_entry_for_run(folder);
  if (!entry) {
    // A run whose log cannot be replayed yet: a provisional entry.
    auto provisional = provisional_entry(folder);
    if (!provisional) return fail_text(std::move(provisional.error()));
    entry = std::move(*provisional);
  }
  if (auto saved = store.change([&](LifecycleData& data) { upsert_history_entry(data.history, *entry); }); !saved) {
    return fail_text(std::move(saved.error()));
  }
  return entry;
}

void upsert_history_entry(std::vector<HistoryEntry>& history, HistoryEntry entry) {
  std::erase_if(history, [&](const HistoryEntry& old) { return old.run_dir == entry.run_dir; });
  history.push_back(std::move(entry));
  sort_by_update(history);
}

TextResult<LifecycleData> build_lifecycle_overview(LifecycleStore& store) {
  auto overview = scan_lifecycle_overview(store);
  if (!overview) return fail_text(std::move(overview.error()));
  return std::move(overview->data);
}

TextResult<LifecycleOverview> scan_lifecycle_overview(LifecycleStore& store) {
  // 1. The folders the history knows, with their log sizes then and their
  //    entries' own texts. The map's order is component by component, and
  //    equal paths are one key however their separators were written.
  struct Known {
    std::optional<std::uint64_t> log_bytes;  // absent for a folder the history does not hold
    std::string run_dir;
  };
  std::map<std::filesystem::path, Known> candidates = store.read([](const LifecycleData& data) {
    std::map<std::filesystem::path, Known> known;
    for (const HistoryEntry& entry : data.history) {
      known.emplace(std::filesystem::path(entry.run_dir), Known{entry.log_bytes, entry.run_dir});
    }
    return known;
  });
  // 2. The real folders of the tournaments root.
  const std::filesystem::path& root = store.tournaments_root();
  for (const platform::FolderEntry& listed : platform::list_folder(root)) {
    std::filesystem::path folder = root / listed.name;
    if (platform::is_real_folder(folder)) candidates.emplace(std::move(folder), Known{});
  }
  // 3. Rebuild what changed or is new. A folder that does not read keeps its
  //    entry as it was, or gets none; its error goes into the answer only.
  std::vector<HistoryEntry> rebuilt;
  LifecycleOverview overview;
  for (const auto& [folder, known] : candidates) {
    if (known.log_bytes && *known.log_bytes == measure_event_log(folder)) continue;
    auto entry = history_entry_for_run(folder);
    if (entry) {
      rebuilt.push_back(std::move(*entry));
    } else if (known.log_bytes) {
      overview.errors.emplace(known.run_dir, std::move(entry.error()));
    } else if (auto provisional = provisional_entry(folder)) {
      overview.errors.emplace(provisional->run_dir, std::move(entry.error()));
      overview.unread.push_back(std::move(*provisional));
    }
  }
  // 4. Upsert and save, also when nothing changed.
  auto saved = store.change([&](LifecycleData& data) {
    for (HistoryEntry& entry : rebuilt) upsert_history_entry(data.history, std::move(entry));
    sort_by_update(data.history);
  });
  if (!saved) return fail_text(std::move(saved.error()));
  overview.data = store.copy();
  return overview;
}

}  // namespace thandrosil::lifecycle
