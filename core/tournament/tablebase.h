// Tablebase adjudication: Syzygy endgame tables, probed through the Fathom
// library, end a game as soon as its position is in the tables.
//
// The library keeps one table set per process. Every call into it, set-up and
// probes alike, is made under one process-wide lock ("tablebase lock"), so the
// probes of concurrent games are serialised; the folder list the library was
// last set up with is kept under that lock and outlives runs, so a later run
// with the same folders reuses the loaded tables. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/result.h"
#include "core/chess/position.h"
#include "core/records/results.h"

namespace thandrosil {

// ---- Types ----

// What a run's games probe with: made once per run, shared read-only.
class TablebaseHandle {
 public:
  TablebaseHandle(std::string folder_list, std::uint32_t piece_limit)
      : folder_list_(std::move(folder_list)), piece_limit_(piece_limit) {}

  // The canonical folders in configured order, joined with ':' as the library reads them.
  const std::string& folder_list() const { return folder_list_; }
  // Positions with more men than this are never probed.
  std::uint32_t piece_limit() const { return piece_limit_; }

 private:
  std::string folder_list_;
  std::uint32_t piece_limit_;
};

// ---- Operations ----

// Checks the folders (`tb.path`), joins them and sets the library up with
// them unless it already holds exactly that list. The piece limit is 6 when
// `pieces` is absent, else `pieces` capped at 7. Configuration errors, whose
// text is one of: "tb path '{}': {}" (the folder as configured, then why it
// cannot be made canonical), "tb path is not a directory", "tb path must be
// UTF-8", "tb path contains a path-list separator" (a ':' in a canonical
// name), "tb path contains NUL", "tablebase lock poisoned", "tablebase
// initialization failed" (also when the folders hold no table at all).
Result<TablebaseHandle> tablebase_init(std::span<const std::string> paths, std::optional<std::uint32_t> pieces);

// The tables' verdict on the position, as a `tb_adjudication` result without
// a side at fault; cursed wins and blessed losses are draws. Nothing when the
// position has more men than the handle's limit or than the largest table,
// keeps a castling right, or cannot be probed (a poisoned lock, a failed
// set-up, a failed probe). Never fails.
std::optional<GameResult> tablebase_probe(const TablebaseHandle& handle, const Position& position);

// The en passant square the library is given: the target square when a legal
// en passant capture exists, else 0.
unsigned tablebase_ep_square(const Position& position);

}  // namespace thandrosil
