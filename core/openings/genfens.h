// Engine-generated openings: asking an engine for start positions.
//
// In place of an openings file a run can have its first participant engine
// generate the positions. The engine is started once, before the run begins,
// without a transcript and without any handshake; it receives exactly two
// lines, "genfens {count} seed {seed} book {path|None}" and "quit", and answers
// one "info string genfens {fen}" line per position (other lines are ignored).
// The run seed goes to the engine, so a resumed run gets the same positions
// from the same engine.
//
// Thread safety: runs on the caller's thread (beside the engine's own reader
// threads); requests share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/config/engine_config.h"
#include "core/openings/openings.h"

namespace thandrosil {

// The shortest time the whole exchange is given, whatever the engine's
// `start_timeout` says.
inline constexpr std::chrono::milliseconds kGenfensMinimumWait{30000};

// Asks the engine for `count` positions and returns them in order of arrival
// (fewer when the engine ends early, never none). The exchange must be over
// by the larger of the engine's `start_timeout` and `minimum_wait`; callers
// other than tests keep the default. Uses the engine's name, command,
// arguments, folder, environment, `priority` and `start_timeout`.
// Errors: the engine process layer's own (start, priority, writing) unchanged;
// Opening "genfens: engine '{}' produced {}/{} FENs before timing out";
// Opening "genfens produced bad FEN: {chess error}";
// Opening "genfens: engine '{}' produced no FENs".
// The engine process is gone when this returns. The request names no
// variant, so the positions are read as standard chess and the entries are
// never marked Chess960.
Result<std::vector<OpeningEntry>> genfens_request(const ResolvedEngine& engine, std::uint32_t count, std::uint64_t seed,
                                                  const std::optional<std::string>& book,
                                                  std::chrono::milliseconds minimum_wait = kGenfensMinimumWait);

}  // namespace thandrosil
