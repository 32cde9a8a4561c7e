/*
 * Checks a tournament configuration and turns its engine entries into resolved engines with every
 * default filled in. Each entry is merged with the shared defaults, then given a unique name, a
 * clock, a command with working folder, and thread and memory reservations, in that order, because
 * later steps quote the name and read the merged values. The rules for the whole tournament come
 * after the loop, since some need the number of engines or their reservations. The first failure
 * ends the validation with its message.
 */
#include "core/config/engine_config.h"

#include <filesystem>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/base/decimal.h"
#include "core/base/utf8.h"
#include "core/config/checks.h"

namespace thandrosil {

namespace {

Error config_error(std::string message) { return Error::config(std::move(message)); }

// The `each` defaults fill in for an entry: optional keys the entry lacks,
// empty lists, and map keys the entry does not set. `name` is never inherited.
EngineConfig merge_each(const EngineConfig& entry, const EngineConfig& each) {
  EngineConfig merged = entry;
  // Tests whether a value is present, not whether it is true: an entry's `ponder = false` or
  // `depth = 0` counts as set and is kept.
  auto fill = [](auto& target, const auto& source) {
    if (!target && source) target = source;
  };
  fill(merged.cmd, each.cmd);
  fill(merged.dir, each.dir);
  // Lists are taken whole, never joined. An empty list counts as not given, so an entry cannot use
  // one to drop inherited arguments.
  if (merged.args.empty()) merged.args = each.args;
  merged.env.insert(each.env.begin(), each.env.end());  // insert keeps the entry's own values
  fill(merged.proto, each.proto);
  // Each key is filled on its own: an entry with `st` under an `each` with `tc` ends up with both,
  // which `resolve_time_control` then refuses.
  fill(merged.tc, each.tc);
  fill(merged.st, each.st);
  fill(merged.delay, each.delay);
  fill(merged.bronstein, each.bronstein);
  fill(merged.hourglass, each.hourglass);
  fill(merged.depth, each.depth);
  fill(merged.nodes, each.nodes);
  fill(merged.ponder, each.ponder);
  // As with `env`, the entry wins key by key. Keys must match exactly, so names that differ only
  // in case both stay.
  merged.option.insert(each.option.begin(), each.option.end());
  if (merged.init.empty()) merged.init = each.init;
  fill(merged.restart, each.restart);
  fill(merged.timemargin, each.timemargin);
  fill(merged.overhead, each.overhead);
  fill(merged.book, each.book);
  fill(merged.book_depth, each.book_depth);
  fill(merged.whitepov, each.whitepov);
  fill(merged.trust, each.trust);
  fill(merged.start_timeout, each.start_timeout);
  fill(merged.stall_timeout, each.stall_timeout);
  fill(merged.resource_threads, each.resource_threads);
  fill(merged.resource_memory_mb, each.resource_memory_mb);
  fill(merged.priority, each.priority);
  return merged;
}

// The first free name among base, base#2, base#3, ...
std::string unique_name(const std::string& base, const std::set<std::string>& taken) {
  // With "a" and "a#2" taken, a further "a" becomes "a#3". The loop ends because `taken` is
  // finite.
  if (!taken.contains(base)) return base;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}#{}", base, n);
    if (!taken.contains(candidate)) return candidate;
  }
}

Result<TimeControl> resolve_time_control(const EngineConfig& e, const std::string& name) {
  // Without `tc`, `st` gives a fixed time per move; failing that, `depth` or `nodes` must bound
  // the search and the clock is infinite. An engine with none of the four is refused.
  if (!e.tc) {
    if (e.st) return TimeControl{TimeControl::PerMove{seconds_to_ms(*e.st)}};
    if (!e.depth && !e.nodes) {
      return fail(config_error(fmt::format("engine '{}': needs `tc`, `st`, `depth`, or `nodes`", name)));
    }
    return TimeControl{TimeControl::Infinite{}};
  }
  if (e.st) return fail(config_error(fmt::format("engine '{}': `tc` and `st` are mutually exclusive", name)));
  return parse_time_control(*e.tc);
}

Result<void> apply_delay_settings(const EngineConfig& e, const std::string& name, TimeControl& control) {
  const bool hourglass = e.hourglass.value_or(false);
  // Null when the control has no sessions, as with the per-move and infinite ones; otherwise it
  // points into `control`, so the writes below change the caller's object.
  TimeControl::Sessions* sessions = control.sessions();
  if (!sessions) {
    // `hourglass = false` passes here as if unset, but a `delay` or `bronstein` of 0 is still
    // present and is refused.
    if (e.delay || e.bronstein || hourglass) {
      return fail(
          config_error(fmt::format("engine '{}': delay/bronstein/hourglass need a session time control", name)));
    }
    return {};
  }
  if (e.delay && e.bronstein) {
    return fail(config_error(fmt::format("engine '{}': `delay` and `bronstein` are mutually exclusive", name)));
  }
  if (e.delay) {
    sessions->delay_kind = DelayKind::Delay;
    sessions->delay_ms = *e.delay;
  } else if (e.bronstein) {
    sessions->delay_kind = DelayKind::Bronstein;
    sessions->delay_ms = *e.bronstein;
  }
  sessions->hourglass = hourglass;
  return {};
}

Result<void> check_format_rules(const TournamentConfig& config, std::size_t n) {
  const bool has_sprt = config.sprt.has_value();
  switch (config.format) {
    case FormatKind::Match:
      if (n != 2) return fail(config_error("format `match` requires exactly two engines"));
      if (has_sprt) {
        const SprtConfig& sprt = *config.sprt;
        // Written as a negated "less than" so that NaN bounds are refused too, as every comparison
        // with NaN is false.
        if (!(sprt.elo0 < sprt.elo1)) return fail(config_error("sprt: elo1 must exceed elo0"));
        // Both ends are excluded: 0.05 passes, while 0, 0.5 and NaN do not.
        const auto in_range = [](double p) { return p > 0 && p < 0.5; };
        if (!in_range(sprt.alpha) || !in_range(sprt.beta)) {
          return fail(config_error("sprt: alpha/beta must be in (0, 0.5)"));
        }
        if (!config.repeat || config.games % 2 != 0) {
          return fail(config_error("sprt requires paired games: `repeat = true` and even `games`"));
        }
      }
      return {};
    case FormatKind::Swiss: {
      if (config.pairing_system == SwissPairingSystem::FideDutch2026) {
        if (auto dutch = check_fide_dutch_settings(config); !dutch) return dutch;
      }
      // With an odd number one participant sits out each round, so 5 engines allow 5 rounds; with
      // 6 each has 5 opponents, hence 5 rounds. Zero is handled apart because `n - 1` would wrap
      // around.
      const std::size_t repeat_free = n == 0 ? 0 : (n % 2 == 1 ? n : n - 1);
      if (config.rounds > repeat_free) {
        return fail(
            config_error(fmt::format("Swiss has at most {} repeat-free rounds with {} participants", repeat_free, n)));
      }
      if (has_sprt) return fail(config_error("sprt requires format `match`"));
      return {};
    }
    // The other formats share the checks below; Match and Swiss have returned by now.
    default:
      break;
  }
  if (has_sprt) return fail(config_error("sprt requires format `match`"));
  // Four engines allow at most three seeds.
  if (config.format == FormatKind::Gauntlet && !(n > config.seeds)) {
    return fail(config_error("gauntlet: `seeds` must leave at least one pool engine"));
  }
  if (config.format == FormatKind::Scheduled && !config.pairings_file) {
    return fail(config_error("format `scheduled` requires `pairings-file`"));
  }
  return {};
}

Result<void> check_resources(const ResourcePolicy& resources, const std::vector<ResolvedEngine>& engines) {
  // The zero test of the memory limit stands in both branches, so it runs with or without a thread
  // limit, and before any engine is compared.
  if (resources.max_threads) {
    if (*resources.max_threads == 0) return fail(config_error("resources.max-threads must be at least 1"));
    if (resources.max_memory_mb && *resources.max_memory_mb == 0) {
      return fail(config_error("resources.max-memory-mb must be at least 1"));
    }
    for (const auto& engine : engines) {
      // Compares each engine alone with the limit, not the sum of engines that play at the same
      // time.
      if (engine.resource_threads > *resources.max_threads) {
        return fail(config_error(fmt::format("engine '{}': resource-threads ({}) exceeds resources.max-threads ({})",
                                             engine.name, engine.resource_threads, *resources.max_threads)));
      }
    }
  } else if (resources.max_memory_mb && *resources.max_memory_mb == 0) {
    return fail(config_error("resources.max-memory-mb must be at least 1"));
  }
  if (resources.max_memory_mb) {
    for (const auto& engine : engines) {
      // Every resolved engine has a thread count, but memory may be unknown, and an unknown amount
      // cannot be held against a limit.
      if (!engine.resource_memory_mb) {
        return fail(config_error(fmt::format(
            "engine '{}': resource-memory-mb is required when resources.max-memory-mb is set and no Hash option "
            "can be inferred",
            engine.name)));
      }
      if (*engine.resource_memory_mb > *resources.max_memory_mb) {
        return fail(
            config_error(fmt::format("engine '{}': resource-memory-mb ({}) exceeds resources.max-memory-mb ({})",
                                     engine.name, *engine.resource_memory_mb, *resources.max_memory_mb)));
      }
    }
  }
  return {};
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Gives "sf" for "/opt/sf.exe", for "C:\bin\sf.exe" and for "engines/sf/": both separators count
// on every platform, and a trailing one is ignored.
std::string engine_name_from_cmd(std::string_view cmd) {
  // The last component, ignoring empty and "." components as path splitting does.
  std::string_view last;
  bool found = false;
  std::size_t i = 0;
  // Each round skips separators and takes one component. After a trailing separator the component
  // is empty and both indexes stand at the end, which stops the loop.
  while (i < cmd.size()) {
    while (i < cmd.size() && is_separator(cmd[i])) ++i;
    std::size_t j = i;
    while (j < cmd.size() && !is_separator(cmd[j])) ++j;
    const std::string_view component = cmd.substr(i, j - i);
    if (!component.empty() && component != ".") {
      last = component;
      found = true;
    }
    i = j;
  }
  // Text with no usable component, such as "", "/" or "..", is returned unchanged.
  if (!found || last == "..") return std::string(cmd);
  const std::size_t dot = last.rfind('.');
  // Only the last extension goes: "sf-1.2.exe" becomes "sf-1.2", but "sf-1.2" becomes "sf-1". A
  // dot in first place is part of the name, so ".sf" stays whole.
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

// The absolute command and its folder, or nothing when the command should stay as written. The
// folder must exist, but the file itself is not looked for.
std::optional<std::pair<std::string, std::string>> absolutize_path(std::string_view cmd) {
  namespace fs = std::filesystem;
  const fs::path path{std::string(cmd)};
  // A bare name such as "sf" has no folder to start from and is left alone.
  if (path.parent_path().empty()) return std::nullopt;
  fs::path absolute = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    // Joined without normalizing, so "./sf" keeps its "." component.
    absolute = cwd / path;
  }
  const fs::path folder = absolute.parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  std::string text = absolute.string();
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::pair{std::move(text), folder.string()};
}

// The number held by the first option whose name matches, with only ASCII letters folded. Zero and
// text that is not a number give nothing, just like an absent option.
std::optional<std::uint64_t> find_option_ignore_case(const std::map<std::string, OptionValue>& options,
                                                     std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [key, value] : options) {
    if (key.size() != name.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < key.size() && equal; ++i) equal = lower(key[i]) == lower(name[i]);
    if (!equal) continue;
    const std::string text = option_value_text(value);
    // Going through text lets an option written as a string, such as " 256 ", count as a number
    // too.
    const std::optional<std::uint64_t> number = parse_decimal_u64(trim_unicode_whitespace(text));
    // The search ends at the first matching name, even when its value is unusable. The map is in
    // byte order, so "Hash" is met before "hash".
    if (!number || *number == 0) return std::nullopt;
    return number;
  }
  return std::nullopt;
}

Result<std::vector<ResolvedEngine>> validate_engine_config(const TournamentConfig& config) {
  if (config.mode == TournamentMode::Human) {
    return fail(config_error("human tournaments contain players, not engine executables"));
  }
  // A scheduled tournament is exempt from this minimum; `check_format_rules` asks it for a
  // pairings file instead.
  if (config.engine.size() < 2 && config.format != FormatKind::Scheduled) {
    return fail(config_error("at least two engines are required"));
  }
  if (config.engine.size() > kMaxEngines) {
    return fail(config_error(
        fmt::format("too many engines: {} (a tournament takes at most {})", config.engine.size(), kMaxEngines)));
  }
  std::vector<ResolvedEngine> resolved;
  std::set<std::string> names;
  for (const EngineConfig& entry : config.engine) {
    // Step 1: merge the `each` defaults; a command is needed.
    const EngineConfig e = config.each ? merge_each(entry, *config.each) : entry;
    // Tested after the merge, since the command may come from `each`.
    if (!e.cmd) return fail(config_error("engine missing `cmd`"));

    // Step 2: the unique name.
    ResolvedEngine r;
    // Only earlier entries are in `names`, so the first engine keeps the plain name and later ones
    // get the suffix.
    r.name = unique_name(e.name ? *e.name : engine_name_from_cmd(*e.cmd), names);
    names.insert(r.name);

    // Step 3: the clock.
    auto control = resolve_time_control(e, r.name);
    if (!control) return fail(control.error());
    r.time_control = std::move(*control);
    if (auto delay = apply_delay_settings(e, r.name, r.time_control); !delay) return fail(delay.error());
    // Only a parsed `tc` can fail here: the infinite control that `resolve_time_control` makes
    // itself comes with `depth` or `nodes`. A tournament-wide `maxmoves` also suffices.
    if (r.time_control.is_infinite() && !e.depth && !e.nodes && !config.maxmoves) {
      return fail(
          config_error(fmt::format("engine '{}': infinite tc requires depth/nodes limits or maxmoves", r.name)));
    }

    // Step 4: command and working folder.
    r.cmd = *e.cmd;
    // A given `dir` leaves the command exactly as written. Otherwise command and folder are
    // replaced together, or not at all.
    if (e.dir) {
      r.dir = e.dir;
    } else if (auto absolute = absolutize_path(*e.cmd)) {
      r.cmd = std::move(absolute->first);
      r.dir = std::move(absolute->second);
    }

    // Step 5: plain copies and defaults.
    r.args = e.args;
    r.init = e.init;
    r.env = e.env;
    r.option = e.option;
    r.book = e.book;
    r.depth = e.depth;
    r.nodes = e.nodes;
    // These defaults apply last: the entry's value wins, then that of `each`, then the one given
    // here.
    r.timemargin = e.timemargin.value_or(0);
    r.overhead = e.overhead.value_or(0);
    r.start_timeout = e.start_timeout.value_or(10000);
    r.stall_timeout = e.stall_timeout.value_or(10000);
    r.book_depth = e.book_depth.value_or(10);
    r.ponder = e.ponder.value_or(false);
    r.whitepov = e.whitepov.value_or(false);
    r.trust = e.trust.value_or(false);
    r.proto = e.proto.value_or(Proto::Uci);
    r.restart = e.restart.value_or(RestartMode::Auto);

    // Step 6: thread reservation, inferred from the Threads option.
    std::optional<std::uint32_t> threads_option;
    // A Threads value beyond 32 bits is treated as absent, so the cast cannot cut it down to a
    // smaller number.
    if (auto t = find_option_ignore_case(e.option, "Threads"); t && *t <= std::numeric_limits<std::uint32_t>::max()) {
      threads_option = static_cast<std::uint32_t>(*t);
    }
    r.resource_threads = e.resource_threads ? *e.resource_threads : threads_option.value_or(1);
    // Only an explicit 0 can trigger this, as the inferred count is never zero.
    if (r.resource_threads == 0) return fail(config_error("engine resource-threads must be at least 1"));
    // With Threads at 8, an explicit reservation of 4 is refused, 16 is accepted, and leaving it
    // out reserves 8.
    if (threads_option && r.resource_threads < *threads_option) {
      return fail(config_error(fmt::format("resource-threads ({}) cannot be lower than option.Threads ({})",
                                           r.resource_threads, *threads_option)));
    }

    // Step 7: memory reservation, inferred from the Hash option.
    if (e.resource_memory_mb) {
      if (*e.resource_memory_mb == 0) return fail(config_error("engine resource-memory-mb must be at least 1"));
      r.resource_memory_mb = e.resource_memory_mb;
    } else if (auto hash = find_option_ignore_case(e.option, "Hash")) {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      // A Hash of 256 reserves 320. Near the top of the range the sum stays at the maximum instead
      // of wrapping to a tiny reservation.
      r.resource_memory_mb = *hash > kMax - 64 ? kMax : *hash + 64;
    }

    r.priority = e.priority.value_or(config.resources.priority);
    resolved.push_back(std::move(r));
  }

  // These checks run after the loop, so a faulty engine entry is reported before a faulty
  // tournament setting.
  if (auto tie_breaks = validate_tie_breaks(config); !tie_breaks) return fail(tie_breaks.error());
  if (auto points = check_points_values(config); !points) return fail(points.error());
  if (auto format = check_format_rules(config, resolved.size()); !format) return fail(format.error());
  if (config.concurrency == 0) return fail(config_error("concurrency must be at least 1"));
  // The 960 start positions are numbered from 0; a larger number would be
  // taken modulo 960 by the board and play a position nobody asked for.
  if (config.startpos && *config.startpos > 959) {
    return fail(
        config_error(fmt::format("startpos must be a Chess960 start number from 0 to 959, not {}", *config.startpos)));
  }
  if (auto openings = check_generated_openings_variant(config); !openings) return fail(openings.error());
  // Needs the finished list, because it compares the reservations settled in steps 6 and 7.
  if (auto resources = check_resources(config.resources, resolved); !resources) return fail(resources.error());
  return resolved;
}

}  // namespace thandrosil
