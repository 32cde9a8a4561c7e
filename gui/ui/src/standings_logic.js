// @ts-check
// After how many games the live standings stand. A running tournament
// updates its standings only every few results (the run's rating interval),
// so the table may lag the games finished or be empty for a while; the Live
// inspector and the spectator page say so under their tables.
//
// Pure module, no DOM. Counts may arrive as bigints (json64.js) or as plain
// numbers (the spectator's feed).

import {countText} from "./format.js";
import {toNumber} from "./values.js";

/**
 * The games the standings rows count: every game is in two rows (White's
 * and Black's), so half the sum of their games; a bye is no game.
 * @param {unknown} rows  the snapshot's `standings`
 */
export function standingsGames(rows) {
  if (!Array.isArray(rows)) return 0;
  let sum = 0;
  for (const row of rows) {
    const games = row && typeof row === "object" ? toNumber(row.games) : null;
    if (games !== null && games > 0) sum += games;
  }
  return Math.floor(sum / 2);
}

/**
 * The line under a standings table: "After {n} of {planned} games" (or
 * "After {n} games" without a plan), followed by " · {k} more finished, not
 * yet counted" while the table lags the finished games; without rows, why
 * the table is empty.
 * @param {{standings?: unknown, completed?: unknown, planned_games?: unknown} | null | undefined} snapshot
 */
export function standingsNote(snapshot) {
  const rows = snapshot && Array.isArray(snapshot.standings) ? snapshot.standings : [];
  const completed = Math.max(0, toNumber(snapshot?.completed) ?? 0);
  const planned = toNumber(snapshot?.planned_games) ?? 0;
  if (rows.length === 0) {
    return completed === 0 ?
        "No games finished yet." :
        `No standings yet: they are updated every few games (${countText(completed, "game")} finished so far).`;
  }
  const counted = standingsGames(rows);
  const base =
      planned > 0 ? `After ${counted} of ${countText(planned, "game")}` : `After ${countText(counted, "game")}`;
  const behind = completed - counted;
  return behind > 0 ? `${base} · ${behind} more finished, not yet counted` : base;
}
