/*
 * Checks a tournament configuration before a run starts and gathers what it finds in one report:
 * blocking errors, warnings, checks that passed, and planned facts such as the game count. Control
 * enters at preflight_run, which fills in the hardware and the opening summary first, since later
 * steps read or amend them, then checks the output paths and takes either the human or the engine
 * branch. The steps share the report through one Gathering. A configuration that fails validation
 * ends the gathering there, because what follows needs the resolved players or engines; a failure
 * in another step is recorded and the next step still runs.
 */
#include "core/tournament/preflight.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/base/json_fields.h"
#include "core/base/path_text.h"
#include "core/base/saturating.h"
#include "core/base/utf8.h"
#include "core/config/checks.h"
#include "core/config/config.h"
#include "core/config/engine_config.h"
#include "core/engine/session.h"
#include "core/openings/polyglot.h"
#include "core/pairing/bbp.h"
#include "core/pairing/scheduler.h"
#include "core/platform/access.h"
#include "core/tournament/run_inputs.h"
#include "core/tournament/tablebase.h"

namespace thandrosil {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultRunDirectory = "thandrosil-out";
// Stands in for a missing SPRT `max_games` when planned_games counts a match; here it feeds only
// that count and limits nothing itself.
constexpr std::uint64_t kDefaultSprtMaxGames = 20000;

// The return after the switch answers for a value outside the enumerators, so that no path leaves
// the function without a result.
std::string_view variant_source(VariantKind variant) {
  switch (variant) {
    case VariantKind::Standard:
      return "Standard";
    case VariantKind::Chess960:
      return "Chess960";
    case VariantKind::Dfrc:
      return "Dfrc";
  }
  return "Standard";
}

// The findings and checks of one report as they are gathered.
class Gathering {
 public:
  // Keeps a reference, so the report must outlive the Gathering and is changed in place by each
  // call.
  explicit Gathering(PreflightReport& report) : report_(report) {}

  // Adds a blocking finding unless an identical one is already there.
  void error(std::string code, std::string field, std::string problem, std::string remediation) {
    // The whole finding is compared, field and problem text included. Several artifacts often
    // share one bad parent folder, and check_output_parent runs for each of them, so the same
    // error would otherwise be listed again and again.
    PreflightFinding finding{std::move(code), "error", std::move(field), std::move(problem), std::move(remediation)};
    auto& list = report_.blocking_errors;
    if (std::find(list.begin(), list.end(), finding) == list.end()) list.push_back(std::move(finding));
  }
  void warning(std::string code, std::string field, std::string problem, std::string remediation) {
    report_.warnings.push_back(
        {std::move(code), "warning", std::move(field), std::move(problem), std::move(remediation)});
  }
  // Records a check that passed, hence the fixed `ok`; a check that fails becomes an error or a
  // warning instead.
  void check(std::string kind, std::string path, std::string detail) {
    report_.resource_checks.push_back(
        {.kind = std::move(kind), .path = std::move(path), .ok = true, .detail = std::move(detail)});
  }

 private:
  PreflightReport& report_;
};

// ---- Output paths

std::vector<ArtifactPath> artifact_paths(const OutputConfig& output, const fs::path& run_directory) {
  // The kinds are more than labels: check_outputs compares them with "run_directory" and
  // "transcripts" and builds the field name "output.<kind>" from the others, so renaming one here
  // changes what is checked and reported there.
  std::vector<ArtifactPath> artifacts = {
      {"run_directory", path_text(run_directory)},
      {"config", path_text(run_directory / "config.toml")},
      {"event_log", path_text(run_directory / "events.jsonl")},
  };
  if (output.debug) artifacts.push_back({"transcripts", path_text(run_directory / "transcripts")});
  // Holds pointers to the optionals in `output`, so nothing is copied until a path proves to be
  // set.
  const std::pair<const char*, const std::optional<std::string>*> files[] = {
      {"pgn", &output.pgn}, {"epd", &output.epd}, {"jsonl", &output.jsonl}, {"live_pgn", &output.live_pgn}};
  for (const auto& [kind, path] : files) {
    // An output that is not configured gets no entry, so it is neither reported nor checked. The
    // first star reaches the optional, the second its text.
    if (*path) artifacts.push_back({kind, **path});
  }
  return artifacts;
}

// Whether the path exists as the checks see it: its metadata can be read, links followed.
bool readable_entry(const fs::path& path) { return platform::entry_kind(path, true).has_value(); }

// Probes the nearest existing folder at or above `start` for the right to add files.
void check_output_parent(Gathering& gather, const fs::path& start) {
  // A bare file name such as "games.pgn" has an empty parent path, which here means the current
  // folder.
  const fs::path from = start.empty() ? fs::path(".") : start;
  fs::path ancestor = from;
  // Step 1: walk up until something exists.
  while (!readable_entry(ancestor)) {
    // For "out/a/b" with nothing of it on disk the walk goes to "out/a", then "out", then the
    // empty path, which is read as "." and normally exists.
    fs::path parent = ancestor.parent_path();
    if (parent.empty()) parent = ".";
    // The root is its own parent, and "." comes back to "." through the line above. Without this
    // stop the loop would never end when neither can be read.
    if (parent == ancestor) {
      gather.error("output.no_existing_parent", "output", fmt::format("'{}' has no existing parent", path_text(from)),
                   "Choose an output path below an existing writable directory.");
      return;
    }
    ancestor = std::move(parent);
  }
  // Step 2: read it again; it must be a folder.
  const std::string shown = path_text(ancestor);
  // The walk learned only that the entry could be read, not what it is. The entry may also have
  // gone since, so a failure here gets its own error.
  auto kind = platform::entry_kind(ancestor, true);
  if (!kind) {
    gather.error("output.parent_unavailable", "output",
                 fmt::format("cannot inspect '{}': {}", shown, kind.error().payload_text()),
                 "Choose an accessible output directory.");
    return;
  }
  // Reached, for example, with "notes.txt/out" where "notes.txt" is a file: the walk stops at the
  // file, and no folder can be made below it.
  if (*kind != platform::EntryKind::Folder) {
    gather.error("output.parent_not_directory", "output", fmt::format("'{}' is not a directory", shown),
                 "Choose an output path below an existing directory.");
    return;
  }
  // Step 3: may files be added there?
  auto allowed = platform::may_add_entries(ancestor);
  // Three outcomes are kept apart: a question the platform cannot answer only warns and leaves the
  // run possible, a clear no blocks it, and a yes is recorded as a passed check.
  if (!allowed) {
    gather.warning("output.parent_unverified", "output",
                   fmt::format("cannot verify write access to '{}': {}", shown, allowed.error().payload_text()),
                   "Start the run; it will report the real error if this path is not writable.");
  } else if (!*allowed) {
    gather.error("output.parent_read_only", "output", fmt::format("'{}' does not allow creating files", shown),
                 "Choose a writable output directory.");
  } else {
    gather.check("output_parent", shown, "existing ancestor allows creating output files");
  }
}

// Goes on after an error, so one preflight shows the problems of several outputs together. Paths
// that do not exist yet are fine as long as their nearest existing ancestor takes new files.
void check_outputs(Gathering& gather, const std::vector<ArtifactPath>& artifacts, const fs::path& run_directory) {
  // Step 2: the run directory.
  if (auto kind = platform::entry_kind(run_directory, true); kind && *kind != platform::EntryKind::Folder) {
    // A run directory that does not exist makes entry_kind fail and passes this test. One that is
    // a file is reported here and again by the parent check below, under a different code.
    gather.error("output.run_directory_not_directory", "output.dir",
                 fmt::format("'{}' exists but is not a directory", path_text(run_directory)),
                 "Choose a directory path for tournament output.");
  }
  check_output_parent(gather, run_directory);

  // Step 3: every file and folder the run would write.
  for (const ArtifactPath& artifact : artifacts) {
    // The run directory was dealt with above, and "-" is not looked up as a path at all.
    if (artifact.kind == "run_directory" || artifact.path == "-") continue;
    const fs::path path = artifact.path;
    const std::string field = "output." + artifact.kind;
    if (artifact.kind == "transcripts") {
      // A missing transcripts folder is no error; only something else standing under its name is.
      if (auto kind = platform::entry_kind(path, true); kind && *kind != platform::EntryKind::Folder) {
        gather.error("output.transcripts_not_directory", "output.debug",
                     fmt::format("'{}' exists but is not a directory", artifact.path),
                     "Remove the conflicting file or choose another run directory.");
      }
    } else if (readable_entry(path)) {
      // A link is refused even when it leads to a file: the run would write through it.
      auto own = platform::entry_kind(path, false);
      // Write access is asked only of a plain file. For a link or a folder the placeholder `true`
      // keeps `writable` free of an error, so that the entry is reported as not being a file
      // rather than as one that cannot be inspected.
      auto writable = own && *own == platform::EntryKind::File ? platform::may_write_entry(path) : Result<bool>(true);
      if (!own || !writable) {
        // When `own` failed, `writable` holds the placeholder and has no error to read, so `own`
        // must be tested first.
        const Error& cause = !own ? own.error() : writable.error();
        gather.error("output.target_unavailable", field,
                     fmt::format("cannot inspect '{}': {}", artifact.path, cause.payload_text()),
                     "Choose an accessible artifact path.");
      } else if (*own != platform::EntryKind::File) {
        gather.error("output.target_not_file", field, fmt::format("'{}' exists but is not a file", artifact.path),
                     "Choose a file path or remove the conflicting directory.");
      } else if (!*writable) {
        gather.error("output.target_read_only", field, fmt::format("'{}' is read-only", artifact.path),
                     "Choose a writable artifact path or change its permissions.");
      } else {
        gather.check("output_target", artifact.path, fmt::format("existing {} artifact is writable", artifact.kind));
      }
    }
    // Runs for existing targets too, so the folder is judged whether or not the file is there.
    check_output_parent(gather, path.parent_path());
  }
}

// ---- Programs

void check_dutch_backend(Gathering& gather, const TournamentConfig& config) {
  // The built-in solver needs no program, so the search for an executable is skipped.
  if (config.dutch_backend == DutchPairingBackend::BuiltinPreview) {
    gather.warning("pairing.preview_backend", "dutch-backend",
                   "the internal Dutch solver is a non-rated preview, not the official C1-C21 candidate sequence",
                   "Use `dutch-backend = \"bbp-pairings\"` for production FIDE Dutch pairings.");
    return;
  }
  // The configured program goes through the same lookup as an engine command: a bare name is
  // searched on PATH, one with a slash is not.
  const std::string program = config.pairing_engine.value_or(kBbpDefaultProgram);
  if (auto found = resolve_executable(program)) {
    gather.check("pairing_engine", path_text(*found), "resolved bbpPairings executable");
  } else {
    gather.error("pairing.engine_missing", "pairing-engine",
                 fmt::format("bbpPairings executable '{}' cannot be resolved", program),
                 "Install bbpPairings or choose its executable in Swiss tournament setup.");
  }
}

// ---- Planned games

struct Counts {
  FormatKind format;
  std::uint64_t participants;
  std::uint64_t games;   // at least 1
  std::uint64_t rounds;  // at least 1
  std::uint64_t seeds;   // at least 1
  // Points into the configuration or the scheduler state the counts were made from, which must
  // live as long as the counts are used.
  const std::optional<SprtConfig>* sprt;
};

// The planned count of every format but the scheduled one; nothing for a knockout.
std::optional<std::uint64_t> planned_games(const Counts& c) {
  const std::uint64_t n = c.participants;
  // Despite its name this covers all rounds: 2 games over 3 rounds give 6. The saturating products
  // in this function stop at the largest value, so an absurd configuration shows a huge count
  // instead of a small wrapped one.
  const std::uint64_t per_round = saturating_mul(c.games, c.rounds);
  switch (c.format) {
    case FormatKind::Match:
      if (*c.sprt) {
        // Under SPRT the cap alone decides, and games and rounds are ignored.
        std::uint64_t max_games = (*c.sprt)->max_games.value_or(kDefaultSprtMaxGames);
        // An odd cap is rounded up to an even one, 101 to 102. The largest 64-bit value is odd too
        // but stays as it is, since adding one would wrap it to 0.
        return max_games % 2 == 0 || max_games == std::numeric_limits<std::uint64_t>::max() ? max_games : max_games + 1;
      }
      return per_round;
    case FormatKind::RoundRobin:
    case FormatKind::Pyramid:
      // Each pair meets once: 4 participants make 4 * 3 / 2 = 6 pairings, which with 2 games and 1
      // round is 12 games. The test for 0 keeps `n - 1` from wrapping.
      return saturating_mul(per_round, n == 0 ? 0 : saturating_mul(n, n - 1) / 2);
    case FormatKind::DoubleRoundRobin:
      // Not halved, so each pair counts twice: 4 participants make 12 pairings.
      return saturating_mul(per_round, n == 0 ? 0 : saturating_mul(n, n - 1));
    case FormatKind::Gauntlet:
      // Each seed meets each participant that is not a seed: 2 seeds among 6 make 2 * 4 = 8
      // pairings. With as many seeds as participants, or more, the subtraction stops at 0 and so
      // does the count.
      return saturating_mul(per_round, saturating_mul(c.seeds, saturating_sub(n, c.seeds)));
    case FormatKind::Swiss:
      // With an odd field one participant has no opponent in a round: 7 participants make 3
      // pairings.
      return saturating_mul(per_round, n / 2);
    case FormatKind::Knockout:
    // The scheduled count comes from the pairings themselves, which check_openings_and_schedule
    // puts in the report.
    case FormatKind::Scheduled:
      return std::nullopt;
  }
  return std::nullopt;
}

// Counts from the configuration alone, for when the run inputs cannot be assembled yet. Zero
// games, rounds or seeds count as one, so a zero does not wipe out the whole product.
Counts counts_of(const TournamentConfig& config, std::uint64_t participants) {
  return {.format = config.format,
          .participants = participants,
          .games = std::max<std::uint64_t>(1, config.games),
          .rounds = std::max<std::uint64_t>(1, config.rounds),
          .seeds = std::max<std::uint64_t>(1, config.seeds),
          .sprt = &config.sprt};
}

// Counts from the assembled scheduler state, with the same lower bounds as the overload above.
Counts counts_of(const SchedulerState& state) {
  return {.format = state.format,
          .participants = state.participant_count,
          .games = std::max<std::uint64_t>(1, state.games),
          .rounds = std::max<std::uint64_t>(1, state.rounds),
          .seeds = std::max<std::uint64_t>(1, state.seeds),
          .sprt = &state.sprt};
}

// ---- The steps of an engine tournament

void check_resources(Gathering& gather, PreflightReport& report, const TournamentConfig& config,
                     const std::vector<ResolvedEngine>& engines) {
  // The plan is built against the hardware captured in step 1 of preflight_run. If it fails, the
  // report is left without a resource plan.
  auto plan = build_resource_plan(config.resources, engines, config.concurrency, report.hardware);
  if (!plan) {
    gather.error("resources.invalid", "resources", plan.error().to_string(),
                 "Increase the resource budget or lower the per-engine reservations.");
    return;
  }
  // Compared only with affinity off and a thread capacity in the plan; in other modes this warning
  // is not given.
  if (plan->affinity == AffinityMode::Off && plan->thread_capacity &&
      report.hardware.logical_cpus < *plan->thread_capacity) {
    gather.warning(
        "resources.cpu_oversubscription", "resources.max-threads",
        fmt::format("the thread budget exceeds the host's {} available logical CPUs", report.hardware.logical_cpus),
        "Lower max-threads unless intentional CPU oversubscription is part of the test.");
  }
  // Needs both figures: a plan without a memory capacity, or a host whose memory is unknown, gives
  // no warning.
  if (plan->memory_capacity_mb && report.hardware.physical_memory_mb &&
      *plan->memory_capacity_mb > *report.hardware.physical_memory_mb) {
    gather.warning("resources.memory_exceeds_host", "resources.max-memory-mb",
                   fmt::format("the memory budget ({} MiB) exceeds installed physical memory ({} MiB)",
                               *plan->memory_capacity_mb, *report.hardware.physical_memory_mb),
                   "Lower max-memory-mb so the admission limit protects this host from paging or allocation "
                   "failure.");
  }
  // Moved last, because the two comparisons above still read the plan.
  report.resource_plan = std::move(*plan);
}

// Sets `fen_starts` when the openings may start from a position of their own, and otherwise leaves
// it as the caller had it when no suite is loaded.
void check_openings_and_schedule(Gathering& gather, PreflightReport& report, const TournamentConfig& config,
                                 const std::vector<ResolvedEngine>& engines, bool& fen_starts) {
  if (config.openings && config.openings->genfens) {
    // The suite does not exist yet, so its entries cannot be looked at as they are for a loaded
    // one below.
    fen_starts = true;
    // Generating the suite would start the first engine: count from the configuration alone.
    report.planned_games = planned_games(counts_of(config, engines.size()));
    gather.warning("openings.generation_at_start", "openings.genfens",
                   "genfens launches the first engine only after preflight commits the run",
                   "Probe the first engine beforehand if generation support is uncertain.");
    return;
  }
  const bool scheduled = config.format == FormatKind::Scheduled;
  // Without a configured seed 0 stands in, while the report says the real seed is generated at the
  // start. The state is therefore good for validating and counting only, and is dropped when this
  // function returns.
  auto state = assemble_run_inputs(config, engines, config.seed.value_or(0));
  if (!state) {
    gather.error(scheduled ? "pairings.invalid" : "openings.invalid", scheduled ? "pairings-file" : "openings",
                 state.error().to_string(), "Fix the resource path or contents and validate again.");
    return;
  }
  // Empty for a scheduled format at this point; the first batch fills it in below, and it stays
  // empty if that batch fails or holds no games.
  report.planned_games = planned_games(counts_of(*state));
  const std::uint64_t suite_size = state->openings ? state->openings->entries.size() : 0;
  if (state->openings) {
    const std::vector<OpeningEntry>& entries = state->openings->entries;
    // One entry with a start FEN is enough, even if the rest have none.
    fen_starts =
        std::any_of(entries.begin(), entries.end(), [](const OpeningEntry& e) { return e.start_fen.has_value(); });
  }
  // Replaces the empty count that opening_summary_of left, now that the suite has been loaded.
  if (state->openings) report.opening_summary.count = suite_size;
  if (scheduled) {
    // The result has three cases: an error in the source, no batch at all, or a batch whose size
    // is taken as the planned count.
    auto batch = next_games(*state, {});
    if (!batch) {
      gather.error("pairings.invalid", "pairings-file", batch.error().to_string(),
                   "Correct the referenced line and validate again.");
    } else if (!*batch) {
      gather.error("pairings.empty", "pairings-file", "the scheduled pairing source produced no games",
                   "Add at least one valid pairing.");
    } else {
      report.planned_games = (*batch)->size();
    }
  }
  if (config.openings && config.openings->file) {
    gather.check("openings", *config.openings->file, fmt::format("loaded {} opening(s)", suite_size));
  }
}

void check_tablebases(Gathering& gather, const TbConfig& tb) {
  // Loaded only to see whether it works: the handle is dropped on return. The folders are opened
  // in one call, so a failure is reported against `tb.path` as a whole and none of them gets a
  // passed check.
  auto handle = tablebase_init(tb.path, tb.pieces);
  if (!handle) {
    gather.error("tablebase.invalid", "tb.path", handle.error().to_string(),
                 "Choose directories containing readable Syzygy tables.");
    return;
  }
  for (const std::string& folder : tb.path) gather.check("tablebase", folder, "tablebase directory loaded");
}

// Searches the configuration lets pass that a run then pays for move by move.
void check_engine_clocks(Gathering& gather, const std::vector<ResolvedEngine>& engines) {
  for (std::size_t i = 0; i < engines.size(); ++i) {
    const ResolvedEngine& engine = engines[i];
    // Only `maxmoves` let it pass, and that ends the game, not a search.
    if (engine.time_control.is_infinite() && !engine.depth && !engine.nodes) {
      // Engines are numbered from 0 in the field names, so the first is "engine[0]". The division
      // turns milliseconds into whole minutes, rounding down.
      gather.warning("engine.search_without_bound", fmt::format("engine[{}].tc", i),
                     fmt::format("{} searches without a clock, a `depth` or a `nodes` limit: `maxmoves` ends a game, "
                                 "not a search, so each of its moves may take {} minutes, the bound of a search "
                                 "without a clock",
                                 engine.name, kMoveLimitWithoutClockMs / 60000),
                     "Give this engine a `depth` or `nodes` limit, or a clock with `tc` or `st`.");
    }
    // Engines commonly answer a fixed time per move a few milliseconds after
    // it; an `overhead` already tells them less than the limit.
    if (const auto* per_move = engine.time_control.per_move();
        per_move && engine.timemargin == 0 && engine.overhead == 0) {
      gather.warning("engine.st_without_timemargin", fmt::format("engine[{}].st", i),
                     fmt::format("{} has `st` ({} ms a move) and no `timemargin`: an engine that answers at its "
                                 "limit, as many do a few milliseconds after it, loses that game on time",
                                 engine.name, per_move->move_ms),
                     "Set `timemargin` (for example 100, in milliseconds) so a move that comes a little after "
                     "its time still counts.");
    }
  }
}

// Reads each configured book and keeps nothing but the outcome. Two engines that share a bad book
// give two errors, since the field names the engine and so the findings differ.
void check_books(Gathering& gather, const std::vector<ResolvedEngine>& engines) {
  for (std::size_t i = 0; i < engines.size(); ++i) {
    if (!engines[i].book) continue;
    const std::string& book = *engines[i].book;
    if (auto read = read_polyglot_book(book); !read) {
      gather.error("engine_book.invalid", fmt::format("engine[{}].book", i), read.error().to_string(),
                   "Choose a readable Polyglot book or remove the book setting.");
    } else {
      gather.check("engine_book", book, "Polyglot book loaded");
    }
  }
}

// Uses the configuration alone and opens no file, so `count` is empty in each case.
OpeningSummary opening_summary_of(const TournamentConfig& config) {
  if (!config.openings) {
    return {.source = std::string(variant_source(config.variant)),
            .count = std::nullopt,
            .generation_required = false,
            .selection = "not_applicable"};
  }
  const OpeningsConfig& openings = *config.openings;
  // Tested before `file`, so generation wins when both are set, as it does in
  // check_openings_and_schedule.
  if (openings.genfens) {
    return {.source = fmt::format("genfens {}", *openings.genfens),
            .count = std::nullopt,
            .generation_required = true,
            .selection = "generated"};
  }
  return {.source = openings.file.value_or("missing opening file"),
          .count = std::nullopt,
          .generation_required = false,
          .selection = openings.order == BookOrder::Random ? "Random" : "Sequential"};
}

}  // namespace

// Follows the shell's rule: a command with a slash is a path and is never searched on PATH, a bare
// name is looked up only there. Returns nothing when no executable file is found.
std::optional<fs::path> resolve_executable(std::string_view command) {
  const fs::path path{std::string(command)};
  if (command.find('/') != std::string_view::npos) {
    if (path.is_absolute()) return platform::is_executable_file(path) ? std::optional(path) : std::nullopt;
    // A relative path such as "./engine" is joined to the current folder, so the result does not
    // depend on a later change of folder.
    auto here = platform::current_folder();
    if (!here) return std::nullopt;
    fs::path candidate = *here / path;
    return platform::is_executable_file(candidate) ? std::optional(candidate) : std::nullopt;
  }
  // Joined to a PATH entry, an empty command would name the folder itself.
  if (command.empty()) return std::nullopt;
  auto search = platform::environment_variable("PATH");
  if (!search) return std::nullopt;
  // A view into `search`, which must stay alive until the loop ends.
  std::string_view rest = *search;
  while (true) {
    const std::size_t colon = rest.find(':');
    // Without a further colon this takes all that is left, so the last entry is tried before the
    // loop gives up. "/usr/bin::/opt/bin" yields "/usr/bin", an empty entry that is skipped, and
    // "/opt/bin".
    const std::string_view folder = rest.substr(0, colon);
    // An empty entry would mean the current folder, which is never searched.
    if (!folder.empty()) {
      fs::path candidate = fs::path(std::string(folder)) / path;
      // The first match wins, so the order of PATH decides between programs of the same name.
      if (platform::is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Besides the report it hands back the resolved engines when their validation passed, or the
// validation error when it failed. A human tournament sets neither.
PreflightRun preflight_run(const TournamentConfig& config) {
  PreflightRun run;
  PreflightReport& report = run.report;
  Gathering gather(report);

  // Step 1.
  const fs::path run_directory = config.output.dir.value_or(std::string(kDefaultRunDirectory));
  report.hardware = capture_run_environment();
  report.seed_policy = config.seed ? "configured" : "generated_at_start";
  report.opening_summary = opening_summary_of(config);
  report.artifact_paths = artifact_paths(config.output, run_directory);

  // Steps 2 and 3.
  check_outputs(gather, report.artifact_paths, run_directory);

  // Step 4: a human tournament.
  if (config.mode == TournamentMode::Human) {
    auto players = validate_human_config(config);
    if (!players) {
      gather.error("config.invalid", "tournament", players.error().to_string(),
                   "Correct the named human tournament field and validate again.");
      return run;
    }
    for (const HumanPlayerConfig& player : *players) report.resolved_participants.push_back(player.name);
    // An odd player has no game in a round: 9 players over 5 rounds give 5 * 4 = 20. The widening
    // comes before the product, so it is formed in 64 bits.
    report.planned_games = saturating_mul(std::uint64_t{config.rounds}, players->size() / 2);
    // Overrides the summary step 1 took from the configuration, as openings play no part in a
    // human tournament.
    report.opening_summary = {
        .source = "not applicable", .count = std::nullopt, .generation_required = false, .selection = "not_applicable"};
    check_dutch_backend(gather, config);
    gather.warning("human.fide_endorsement", "pairing-system",
                   "FIDE Dutch 2026 rules are selected, but this application has not been endorsed by FIDE as a "
                   "Tournament Handler Program",
                   "Independently verify pairings before using them in an officially rated event.");
    return run;
  }

  // Step 5: an engine tournament.
  auto engines = validate_engine_config(config);
  if (!engines) {
    gather.error("config.invalid", "tournament", engines.error().to_string(),
                 "Correct the named configuration field and run validate again.");
    // Moved only after its text went into the finding above.
    run.engine_error = std::move(engines.error());
    return run;
  }
  for (const ResolvedEngine& engine : *engines) report.resolved_participants.push_back(engine.name);

  // Steps 6 to 11.
  check_resources(gather, report, config, *engines);
  if (config.format == FormatKind::Swiss && config.pairing_system == SwissPairingSystem::FideDutch2026) {
    check_dutch_backend(gather, config);
  }
  // A missing program does not stop the loop, so each engine that cannot be resolved is named in
  // one pass. The path found is only reported; the engine keeps its `cmd` as configured.
  for (std::size_t i = 0; i < engines->size(); ++i) {
    const ResolvedEngine& engine = (*engines)[i];
    if (auto found = resolve_executable(engine.cmd)) {
      gather.check("engine_executable", path_text(*found), fmt::format("resolved executable for {}", engine.name));
    } else {
      gather.error("engine.executable_missing", fmt::format("engine[{}].cmd", i),
                   fmt::format("engine executable '{}' cannot be resolved", engine.cmd),
                   "Choose an existing executable or use a command available on PATH.");
    }
  }
  check_engine_clocks(gather, *engines);
  check_openings_and_schedule(gather, report, config, *engines, run.fen_starts);
  if (config.tb) check_tablebases(gather, *config.tb);
  check_books(gather, *engines);
  // Comes last, since the steps above read the engines and a move leaves them empty.
  run.engines = std::move(*engines);
  return run;
}

// For callers that need the findings alone; the resolved engines and the validation error are
// dropped.
PreflightReport run_preflight(const TournamentConfig& config) { return preflight_run(config).report; }

// Blocking errors only: a report with nothing but warnings still reads as a success. Each finding
// takes a line for the problem and an indented one for the remedy, with no line break after the
// last.
std::string format_preflight_summary(const PreflightReport& report) {
  if (report.blocking_errors.empty()) return "preflight succeeded";
  std::string out;
  for (const PreflightFinding& finding : report.blocking_errors) {
    if (!out.empty()) out += '\n';
    out += fmt::format("[{}] {}: {}\n  fix: {}", finding.code, finding.field, finding.problem, finding.remediation);
  }
  return out;
}

void write_preflight_report(std::string& out, const PreflightReport& report) {
  (void)json::write_record(out, report);  // no numbers that could fail
}

}  // namespace thandrosil
