#include "core/openings/genfens.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/chess/position.h"
#include "core/engine/process.h"
#include "core/engine/session.h"

namespace thandrosil {

namespace {

// The prefix of a generated position, trailing space included.
constexpr std::string_view kPositionPrefix = "info string genfens ";

}  // namespace

Result<std::vector<OpeningEntry>> genfens_request(const ResolvedEngine& engine, std::uint32_t count, std::uint64_t seed,
                                                  const std::optional<std::string>& book,
                                                  std::chrono::milliseconds minimum_wait) {
  // 1. Start the engine without a transcript, at its priority.
  auto process = spawn_engine_process(engine, std::nullopt);
  if (!process) return fail(process.error());
  if (auto applied = apply_process_priority(*process, engine.priority); !applied) return fail(applied.error());

  // 2. The request is the first line the engine sees; "quit" follows at once.
  const std::string request = fmt::format("genfens {} seed {} book {}", count, seed, book ? *book : "None");
  for (std::string_view line : {std::string_view(request), std::string_view("quit")}) {
    if (auto sent = send_engine_line(*process, line); !sent) return fail(sent.error());
  }

  // 3. One deadline for the whole exchange.
  const auto minimum_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(minimum_wait.count(), 0));
  const auto deadline = engine_deadline(EngineClock::now(), std::max(engine.start_timeout, minimum_ms));

  // 4. Collect positions until enough have come, or the engine has ended.
  std::vector<OpeningEntry> entries;
  while (entries.size() < count) {
    auto got = receive_engine_line(*process, deadline);
    if (got.status == RecvStatus::Timeout) {
      stop_engine_process(*process);
      return fail(Error::opening(fmt::format("genfens: engine '{}' produced {}/{} FENs before timing out", engine.name,
                                             entries.size(), count)));
    }
    if (got.status == RecvStatus::Closed) break;
    const std::string_view line = trim_unicode_whitespace(got.value->text);
    if (line.size() < kPositionPrefix.size() || !line.starts_with(kPositionPrefix)) continue;
    const std::string fen(trim_unicode_whitespace(line.substr(kPositionPrefix.size())));
    if (auto parsed = parse_fen(fen, false); !parsed) {
      return fail(Error::opening(fmt::format("genfens produced bad FEN: {}", parsed.error().to_string())));
    }
    OpeningEntry entry;
    entry.info.index = entries.size();
    entry.info.source = fmt::format("genfens:{}", engine.name);
    entry.info.fen = fen;
    entry.start_fen = fen;
    entries.push_back(std::move(entry));
  }

  // 5-6. Releasing the process on return stops it if it still runs.
  if (entries.empty()) return fail(Error::opening(fmt::format("genfens: engine '{}' produced no FENs", engine.name)));
  return entries;
}

}  // namespace thandrosil
