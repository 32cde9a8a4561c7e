// The tournament configuration: one plain record of a whole run, its sections
// and entries, and their defaults.
//
// The records are plain values (copies share nothing); reading them from TOML
// or JSON and writing them back is config_text.h, checking how their values
// combine is engine_config.h and checks.h. Every key's text, its order and its
// default reach configuration files and the interface: the field order below is
// the key order both writers emit and error messages list. An optional field
// left empty is a state of its own, never zero. doc/configuration.md tells
// users every key; change it with them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config/enums.h"

namespace thandrosil {

// ---- Types ----

// One engine option value: a truth value, a signed 64-bit integer or a text.
// The alternative held is the kind that was read, and the kind written back.
using OptionValue = std::variant<bool, std::int64_t, std::string>;

// One engine entry ("engine", "kibitzer" and the "each" defaults), 28 keys.
// Absent keys stay absent here; engine validation fills the defaults.
struct EngineConfig {
  std::optional<std::string> name;                  // "name"
  std::optional<std::string> cmd;                   // "cmd"
  std::optional<std::string> dir;                   // "dir" (path)
  std::vector<std::string> args;                    // "args"
  std::map<std::string, std::string> env;           // "env", ordered by key bytes
  std::optional<Proto> proto;                       // "proto"
  std::optional<std::string> tc;                    // "tc" (time-control grammar)
  std::optional<double> st;                         // "st", seconds per move
  std::optional<std::uint64_t> delay;               // "delay", ms
  std::optional<std::uint64_t> bronstein;           // "bronstein", ms
  std::optional<bool> hourglass;                    // "hourglass"
  std::optional<std::uint32_t> depth;               // "depth"
  std::optional<std::uint64_t> nodes;               // "nodes"
  std::optional<bool> ponder;                       // "ponder"
  std::map<std::string, OptionValue> option;        // "option", ordered by key bytes
  std::vector<std::string> init;                    // "init"
  std::optional<RestartMode> restart;               // "restart"
  std::optional<std::uint64_t> timemargin;          // "timemargin", ms
  std::optional<std::uint64_t> overhead;            // "overhead", ms
  std::optional<std::string> book;                  // "book" (path)
  std::optional<std::uint32_t> book_depth;          // "book-depth", plies
  std::optional<bool> whitepov;                     // "whitepov"
  std::optional<bool> trust;                        // "trust"
  std::optional<std::uint64_t> start_timeout;       // "start-timeout", ms
  std::optional<std::uint64_t> stall_timeout;       // "stall-timeout", ms
  std::optional<std::uint32_t> resource_threads;    // "resource-threads"
  std::optional<std::uint64_t> resource_memory_mb;  // "resource-memory-mb", MiB
  std::optional<ProcessPriority> priority;          // "priority"

  bool operator==(const EngineConfig&) const = default;
};

// "openings": where openings come from and how they are used, 8 keys.
struct OpeningsConfig {
  std::optional<std::string> file;                       // "file" (path)
  std::optional<BookFormat> format;                      // "format"
  BookOrder order = BookOrder::Sequential;               // "order"
  std::uint32_t plies = 1024;                            // "plies"
  std::uint64_t start = 1;                               // "start", one-based
  AdvancePolicy policy = AdvancePolicy::Default;         // "policy"
  ExhaustionPolicy exhaustion = ExhaustionPolicy::Wrap;  // "exhaustion"
  std::optional<std::string> genfens;                    // "genfens"

  bool operator==(const OpeningsConfig&) const = default;
};

// "output": run folder, output files, reporting intervals, 11 keys.
struct OutputConfig {
  std::optional<std::string> dir;                 // "dir" (path)
  std::optional<std::string> pgn;                 // "pgn" (path)
  std::optional<std::string> epd;                 // "epd" (path)
  std::optional<std::string> jsonl;               // "jsonl" (path), stored only
  std::optional<std::string> live_pgn;            // "live-pgn" (path), stored only
  std::optional<std::uint32_t> rating_interval;   // "rating-interval"; absent means 10, 0 acts as 1
  std::optional<std::uint32_t> outcome_interval;  // "outcome-interval", stored only
  bool quiet = false;                             // "quiet", stored only
  bool debug = false;                             // "debug": engine transcripts
  bool pgn_pv = false;                            // "pgn-pv"
  std::optional<std::uint64_t> keep_logs;         // "keep-logs"

  bool operator==(const OutputConfig&) const = default;
};

// "draw": draw adjudication, 3 required keys.
struct DrawAdjudication {
  std::uint32_t movenumber = 0;  // "movenumber" (required)
  std::uint32_t movecount = 0;   // "movecount" (required)
  std::uint32_t score = 0;       // "score", centipawns (required)

  bool operator==(const DrawAdjudication&) const = default;
};

// "resign": resign adjudication, 3 keys.
struct ResignAdjudication {
  std::uint32_t movecount = 0;  // "movecount" (required)
  std::uint32_t score = 0;      // "score", centipawns (required)
  bool twosided = false;        // "twosided"

  bool operator==(const ResignAdjudication&) const = default;
};

// "tb": Syzygy tablebase adjudication, 2 keys.
struct TbConfig {
  std::vector<std::string> path;        // "path" (required list of paths)
  std::optional<std::uint32_t> pieces;  // "pieces"; absent means 6, above 7 acts as 7

  bool operator==(const TbConfig&) const = default;
};

// "sprt": the sequential probability ratio test of a match, 6 keys.
struct SprtConfig {
  double elo0 = 0;                         // "elo0" (required)
  double elo1 = 0;                         // "elo1" (required)
  double alpha = 0.05;                     // "alpha"
  double beta = 0.05;                      // "beta"
  std::optional<std::uint64_t> max_games;  // "max-games"; absent means 20000
  EloModel model = EloModel::Logistic;     // "model"

  bool operator==(const SprtConfig&) const = default;
};

// One player of a human tournament, 7 keys.
struct HumanPlayerConfig {
  std::string id;                         // "id" (required)
  std::string name;                       // "name" (required)
  std::uint32_t rating = 0;               // "rating"
  std::optional<PlayerTitle> title;       // "title"
  std::optional<std::string> federation;  // "federation"
  std::optional<std::uint64_t> fide_id;   // "fide-id"
  std::optional<std::string> birth_date;  // "birth-date", free text

  bool operator==(const HumanPlayerConfig&) const = default;
};

// "resources": the machine budget of an engine tournament, 4 keys.
struct ResourcePolicy {
  std::optional<std::uint32_t> max_threads;            // "max-threads"
  std::optional<std::uint64_t> max_memory_mb;          // "max-memory-mb"
  AffinityMode affinity = AffinityMode::Off;           // "affinity"
  ProcessPriority priority = ProcessPriority::Normal;  // "priority"

  bool operator==(const ResourcePolicy&) const = default;
};

// "tie-breaks": how equal scores are ordered, 2 keys.
struct TieBreakPolicy {
  TieBreakMode mode = TieBreakMode::Ordered;  // "mode"
  std::vector<TieBreakCriterion> criteria;    // "criteria", in order of application

  bool operator==(const TieBreakPolicy&) const = default;
};

// The whole configuration of one run, 38 keys. The default value (every key
// absent) is a match in engine mode with no engines.
struct TournamentConfig {
  std::optional<std::uint32_t> schema_version;                               // "schema-version", carried unchanged
  TournamentMode mode = TournamentMode::Engine;                              // "mode"
  std::optional<std::string> event;                                          // "event"; absent: "Thandrosil tournament"
  std::optional<std::string> site;                                           // "site"; absent: "?"
  FormatKind format = FormatKind::Match;                                     // "format"
  SwissPairingSystem pairing_system = SwissPairingSystem::ScoreSwissLegacy;  // "pairing-system"
  DutchPairingBackend dutch_backend = DutchPairingBackend::BbpPairings;      // "dutch-backend"
  std::optional<std::string> pairing_engine;                                 // "pairing-engine" (path)
  InitialColor initial_color = InitialColor::White;                          // "initial-color"
  std::uint32_t rounds = 1;                                                  // "rounds"
  std::uint32_t games = 2;                                                   // "games"
  bool repeat = true;                                                        // "repeat"
  bool noswap = false;                                                       // "noswap"
  bool reverse = false;                                                      // "reverse"
  std::uint32_t seeds = 1;                                                   // "seeds"
  double swiss_bye = 1.0;                                                    // "swiss-bye"
  std::optional<TieBreakPolicy> tie_breaks;     // "tie-breaks"; absent: the format's default
  std::uint64_t concurrency = 1;                // "concurrency"
  ResourcePolicy resources;                     // "resources"
  std::optional<std::uint64_t> seed;            // "seed"
  bool armageddon = false;                      // "armageddon"
  VariantKind variant = VariantKind::Standard;  // "variant"
  std::optional<std::uint32_t> startpos;        // "startpos"
  std::uint64_t wait = 0;                       // "wait", ms
  bool recover = true;                          // "recover"
  std::optional<std::uint32_t> maxmoves;        // "maxmoves"
  std::vector<EngineConfig> kibitzer;           // "kibitzer"
  std::optional<std::uint64_t> max_crashes;     // "max-crashes"
  std::vector<EngineConfig> engine;             // "engine"
  std::vector<HumanPlayerConfig> player;        // "player"
  std::optional<EngineConfig> each;             // "each"
  std::optional<OpeningsConfig> openings;       // "openings"
  std::optional<DrawAdjudication> draw;         // "draw"
  std::optional<ResignAdjudication> resign;     // "resign"
  std::optional<TbConfig> tb;                   // "tb"
  std::optional<SprtConfig> sprt;               // "sprt"
  std::optional<std::string> pairings_file;     // "pairings-file" (path)
  OutputConfig output;                          // "output"

  bool operator==(const TournamentConfig&) const = default;
};

// ---- Operations ----

// The text form of an option value: "true"/"false", the decimal integer, or the text.
std::string option_value_text(const OptionValue& value);

// The recommended tie-break policy of a format, used wherever a configuration
// has no "tie-breaks" section. Never fails.
TieBreakPolicy default_tie_breaks(FormatKind format);

// The policy in force: the configuration's "tie-breaks" section, else the format's default.
TieBreakPolicy effective_tie_breaks(const TournamentConfig& config);

}  // namespace thandrosil
