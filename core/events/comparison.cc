#include "core/events/comparison.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base/result.h"
#include "core/base/utf8.h"
#include "core/config/config_text.h"
#include "core/events/replay.h"
#include "core/platform/files.h"

namespace thandrosil {

namespace {

constexpr std::array<std::string_view, 4> kSignalStatusTexts = {"improved", "stable", "regressed", "inconclusive"};
constexpr std::array<std::string_view, 3> kVerdictTexts = {"pass", "regression", "inconclusive"};

constexpr std::string_view kNoAnchorGames = "one or both runs contain no completed anchor games";

// ---------------------------------------------------------------------------
// Reading a run folder

// An I/O error of reading `file` that names it ("reading {file}: {cause}"),
// so a user comparing two folders sees which file is missing; other errors
// already say where they arose.
Error naming_file(const Error& error, const std::filesystem::path& file) {
  if (error.kind() != ErrorKind::Io) return error;
  return IoError::with_message(error.io_error().kind,
                               fmt::format("reading {}: {}", file.string(), error.payload_text()));
}

// The whole config.toml of a run folder.
Result<std::string> read_config_file(const std::filesystem::path& run_dir) {
  const std::filesystem::path path = run_dir / "config.toml";
  auto file = platform::open_read(path);
  if (!file) return fail(naming_file(file.error(), path));
  std::string text;
  char buffer[8192];
  for (;;) {
    auto n = file->read(buffer, sizeof buffer);
    if (!n) return fail(naming_file(n.error(), path));
    if (*n == 0) break;
    text.append(buffer, *n);
  }
  return text;
}

Result<TournamentConfig> load_run_config(const std::filesystem::path& run_dir) {
  auto text = read_config_file(run_dir);
  if (!text) return fail(text.error());
  return load_config_text(*text);
}

// One run's log walked once: every record goes to the analysis as soon as the
// anchor is known. Until then (no anchor given and the baseline's first
// tournament_started not yet read) records wait in `waiting`; a log written
// by the runner opens with that event, so little ever waits.
struct RunPass {
  std::filesystem::path dir;
  const TournamentConfig* config = nullptr;
  std::optional<RunAnalysis> analysis;
  std::vector<LoggedEvent> waiting;
  std::optional<Error> failure;  // the analysis's, returned only once both logs replayed

  void start(const std::string& anchor) {
    analysis.emplace(dir, *config, anchor);
    for (const LoggedEvent& record : waiting) feed(record);
    waiting.clear();
  }
  void feed(const LoggedEvent& record) {
    if (failure) return;
    if (auto added = analysis->add(record); !added) failure = added.error();
  }
};

// The anchor when none was given: the first participant of the baseline's
// first tournament_started, else the name of its configuration's first engine.
std::optional<std::string> default_anchor(const TournamentConfig& config, const TournamentStarted* first_start) {
  if (first_start && !first_start->participants.empty()) return first_start->participants.front();
  if (!config.engine.empty() && config.engine.front().name) return *config.engine.front().name;
  return std::nullopt;
}

// Replays the run's log into its pass. With `resolve` (the baseline, no
// anchor given) the anchor is settled by the log's first tournament_started,
// or at the end of a log without one; records wait until then. A run without
// an anchor (none could be settled) is replayed only to check its log.
Result<> replay_run(RunPass& pass, std::optional<std::string>& anchor, bool resolve) {
  auto replay = EventLogReplay::open(pass.dir);
  if (!replay) return fail(naming_file(replay.error(), pass.dir / "events.jsonl"));
  bool settled = !resolve;
  if (anchor) pass.start(*anchor);
  auto settle = [&](const TournamentStarted* first_start) {
    settled = true;
    anchor = default_anchor(*pass.config, first_start);
    if (anchor) {
      pass.start(*anchor);
    } else {
      pass.waiting.clear();
    }
  };
  for (;;) {
    auto next = replay->next();
    if (!next) return fail(next.error());
    if (!*next) break;
    LoggedEvent& record = **next;
    if (!settled) {
      const auto* first_start = std::get_if<TournamentStarted>(&record.event);
      pass.waiting.push_back(std::move(record));
      if (first_start) settle(std::get_if<TournamentStarted>(&pass.waiting.back().event));
      continue;
    }
    if (pass.analysis) pass.feed(record);
  }
  if (!settled) settle(nullptr);
  return {};
}

// ---------------------------------------------------------------------------
// Signals

SignalStatus decide(double delta, double threshold, bool higher_is_better) {
  if (std::fabs(delta) <= threshold) return SignalStatus::Stable;
  return (delta > 0) == higher_is_better ? SignalStatus::Improved : SignalStatus::Regressed;
}

ComparisonSignal decided(std::string metric, double baseline, double current, double threshold, bool higher_is_better,
                         std::string detail) {
  const double delta = current - baseline;
  return ComparisonSignal{
      std::move(metric), decide(delta, threshold, higher_is_better), baseline, current, delta, threshold,
      std::move(detail)};
}

ComparisonSignal score_signal(const RunSummary& b, const RunSummary& c) {
  if (b.games == 0 || c.games == 0) return make_inconclusive_signal("score", std::string(kNoAnchorGames));
  const double se_b = score_standard_error(b);
  const double se_c = score_standard_error(c);
  const double threshold = 1.96 * std::sqrt(se_b * se_b + se_c * se_c);
  return decided("score", b.score, c.score, threshold, true,
                 fmt::format("independent-run 95% score-difference threshold is {:.4f}", threshold));
}

ComparisonSignal nps_signal(const RunSummary& b, const RunSummary& c, std::optional<bool> same_hardware) {
  if (same_hardware != true) return make_inconclusive_signal("nps", "captured hardware classes do not match");
  if (!b.speed.nps || !c.speed.nps) return make_inconclusive_signal("nps", "one or both runs lack timed node samples");
  if (b.speed.samples < 10 || c.speed.samples < 10) {
    return make_inconclusive_signal("nps", "at least 10 timed move samples are required per run");
  }
  return decided("nps", *b.speed.nps, *c.speed.nps, 0.05 * std::fabs(*b.speed.nps), true,
                 "same-hardware aggregate throughput with a 5% practical threshold");
}

// The share of the anchor's counted games lost by its own failure. A game
// that ended unterminated can still blame the anchor without counting as a
// game, so a damaged or foreign log can hold more failures than games: the
// share is held to [0, 1], where the threshold below stays a number.
double failure_rate(const RunSummary& s) {
  return std::clamp(static_cast<double>(s.failures.total()) / static_cast<double>(s.games), 0.0, 1.0);
}

ComparisonSignal failure_signal(const RunSummary& b, const RunSummary& c) {
  if (b.games == 0 || c.games == 0) return make_inconclusive_signal("failure_rate", std::string(kNoAnchorGames));
  const double rb = failure_rate(b);
  const double rc = failure_rate(c);
  const double gb = static_cast<double>(b.games);
  const double gc = static_cast<double>(c.games);
  const double threshold = std::max(1.96 * std::sqrt(rb * (1.0 - rb) / gb + rc * (1.0 - rc) / gc), 0.01);
  return decided("failure_rate", rb, rc, threshold, false,
                 "engine-attributable failures with a 95%/one-percentage-point floor");
}

}  // namespace

std::span<const std::string_view> enum_texts_of(SignalStatus) { return kSignalStatusTexts; }
std::span<const std::string_view> enum_texts_of(ComparisonVerdict) { return kVerdictTexts; }

ComparisonSignal make_inconclusive_signal(std::string metric, std::string detail) {
  ComparisonSignal signal;
  signal.metric = std::move(metric);
  signal.status = SignalStatus::Inconclusive;
  signal.detail = std::move(detail);
  return signal;
}

std::vector<ComparisonSignal> build_comparison_signals(const RunSummary& baseline, const RunSummary& current,
                                                       std::optional<bool> same_hardware) {
  if (baseline.participants != current.participants || baseline.format != current.format) {
    constexpr std::string_view kDiffers = "participant list or tournament format differs between runs";
    return {make_inconclusive_signal("score", std::string(kDiffers)),
            make_inconclusive_signal("nps", std::string(kDiffers)),
            make_inconclusive_signal("failure_rate", std::string(kDiffers))};
  }
  return {score_signal(baseline, current), nps_signal(baseline, current, same_hardware),
          failure_signal(baseline, current)};
}

ComparisonVerdict comparison_verdict(const std::vector<ComparisonSignal>& signals) {
  auto any = [&signals](auto test) { return std::any_of(signals.begin(), signals.end(), test); };
  if (any([](const ComparisonSignal& s) { return s.status == SignalStatus::Regressed; })) {
    return ComparisonVerdict::Regression;
  }
  if (any([](const ComparisonSignal& s) { return s.status != SignalStatus::Inconclusive; })) {
    return ComparisonVerdict::Pass;
  }
  return ComparisonVerdict::Inconclusive;
}

std::vector<std::string> comparison_warnings(const RunSummary& baseline, const RunSummary& current,
                                             std::optional<bool> same_hardware) {
  std::vector<std::string> warnings;
  if (baseline.participants != current.participants) {
    warnings.emplace_back("participant lists differ; strength changes may include opponent-pool effects");
  }
  if (baseline.seed != current.seed)
    warnings.emplace_back("tournament seeds differ; opening and pairing samples may differ");
  if (!same_hardware) {
    warnings.emplace_back("one or both logs predate hardware capture; search-speed comparison is inconclusive");
  } else if (!*same_hardware) {
    warnings.emplace_back("hardware fingerprints differ; search-speed comparison is inconclusive");
  }
  if (!baseline.finished || !current.finished)
    warnings.emplace_back("one or both runs are unfinished; evidence is provisional");
  return warnings;
}

Result<ComparisonReport> compare_recorded_runs(const std::filesystem::path& baseline_dir,
                                               const std::filesystem::path& current_dir,
                                               std::optional<std::string> anchor) {
  // 1. Both configurations, before either log.
  auto baseline_config = load_run_config(baseline_dir);
  if (!baseline_config) return fail(baseline_config.error());
  auto current_config = load_run_config(current_dir);
  if (!current_config) return fail(current_config.error());

  // 2. Both logs, each walked once; the baseline settles a missing anchor.
  RunPass baseline{baseline_dir, &*baseline_config, std::nullopt, {}, std::nullopt};
  RunPass current{current_dir, &*current_config, std::nullopt, {}, std::nullopt};
  const bool resolve = !anchor;
  if (auto r = replay_run(baseline, anchor, resolve); !r) return fail(r.error());
  if (auto r = replay_run(current, anchor, false); !r) return fail(r.error());
  if (!anchor) return fail(Error::config("baseline has no participant to compare"));
  if (baseline.failure) return fail(*baseline.failure);
  if (current.failure) return fail(*current.failure);

  // 3. The report.
  ComparisonReport report;
  report.anchor = *anchor;
  report.baseline = baseline.analysis->summary();
  report.current = current.analysis->summary();
  if (report.baseline.hardware && report.current.hardware) {
    report.same_hardware = report.baseline.hardware->fingerprint == report.current.hardware->fingerprint;
  }
  report.warnings = comparison_warnings(report.baseline, report.current, report.same_hardware);
  auto differences = diff_run_configs(*baseline_config, *current_config);
  if (!differences) return fail(differences.error());
  report.config_differences = std::move(*differences);
  report.signals = build_comparison_signals(report.baseline, report.current, report.same_hardware);
  report.verdict = comparison_verdict(report.signals);
  return report;
}

TextResult<> write_comparison_signal(std::string& out, const ComparisonSignal& signal) {
  json::ObjectWriter w(out);
  w.text("metric", signal.metric);
  w.text("status", kSignalStatusTexts[static_cast<std::size_t>(signal.status)]);
  auto number = [](std::string& text, double value) { return json::write_number(text, value); };
  w.present("baseline", signal.baseline, number);
  w.present("current", signal.current, number);
  w.present("delta", signal.delta, number);
  w.present("threshold", signal.threshold, number);
  w.text("detail", signal.detail);
  return w.close();
}

TextResult<> write_comparison_report(std::string& out, const ComparisonReport& report) {
  json::ObjectWriter w(out);
  w.unsigned_number("schema_version", report.schema_version);
  w.text("anchor", repair_utf8(report.anchor));  // the caller's text, which may hold any bytes
  w.nested("baseline", write_run_summary(w.key("baseline"), report.baseline));
  w.nested("current", write_run_summary(w.key("current"), report.current));
  w.present("same_hardware", report.same_hardware, [](std::string& text, bool same) { json::write_bool(text, same); });
  w.list("config_differences", report.config_differences, write_config_difference);
  w.list("signals", report.signals, write_comparison_signal);
  w.list("warnings", report.warnings,
         [](std::string& text, const std::string& warning) { json::write_string(text, warning); });
  w.text("verdict", kVerdictTexts[static_cast<std::size_t>(report.verdict)]);
  return w.close();
}

}  // namespace thandrosil
