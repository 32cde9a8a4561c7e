// The parameter help of the Setup page: the note behind each control's "i"
// button. Setup controls are keyed by their state field (form.js), engine
// card fields by their card field (roster.js).
//
// Pure module, no DOM.

/** @type {Readonly<Record<string, string>>} */
export const SETUP_HELP = {
  format:
      "Selects the pairing system. Match and SPRT use exactly two engines; pool formats use every configured engine.",
  variant:
      "Standard chess, Chess960, or double Fischer random chess. The variants start from generated positions unless an opening source is set.",
  games: "Number of games in each encounter. In paired play this should normally be even.",
  rounds:
      "Cycles the complete schedule, except in Swiss where it is the declared round count. Knockout and SPRT determine their own length.",
  concurrency: "Maximum games played at once. Raise it only when the machine and engines have enough CPU and memory.",
  maxThreads: "Maximum declared engine search threads admitted at once across all active games.",
  maxMemoryMb:
      "Maximum declared engine memory admitted at once. Engines are closed between games while this cap is active so retained processes cannot exceed it.",
  affinity:
      "Assigns disjoint logical processors to the two engines in each admitted game. Compact favors adjacent CPUs; Spread distributes them across the available range.",
  priority:
      "Operating-system scheduling priority of every engine that sets none of its own. Above-normal and high may require elevated privileges.",
  seeds: "Number of seeded engines in a gauntlet. Seeds enter later while challengers play first.",
  swissBye: "Points a Swiss bye is worth when an odd number of engines leaves one without an opponent.",
  pairingsFile: "The file that lists the games of a scheduled tournament, with their colours and rounds.",
  startpos: "Chess960 starting-position number from 0 to 959. Leave blank for a random legal start.",
  tcPreset: "Common session time controls. Choosing one fills in Time control; custom… lets you type your own.",
  tc: "Session time control, such as 10+0.1 or 40/3600. Use this instead of Seconds per move.",
  st: "Fixed search time for every move. It cannot be combined with a session time control.",
  depth: "Stops each search at this depth. It can be combined with a clock as an additional limit.",
  nodes: "Stops each search after this many nodes. It can be combined with a clock as an additional limit.",
  repeat: "Runs a second game from the same opening with colours swapped, reducing opening and colour bias.",
  sprtElo0: "The Elo difference of the null hypothesis H0, for example 0 for a gainer test.",
  sprtElo1: "The Elo difference of the alternative hypothesis H1; it must exceed elo0.",
  sprtMaxGames: "Safety limit for an SPRT. The test stops earlier when it reaches either statistical bound.",
  sprtAlpha: "Maximum probability of accepting H1 when H0 is true (a false positive).",
  sprtBeta: "Maximum probability of accepting H0 when H1 is true (a false negative).",
  sprtModel: "The Elo model of the log-likelihood ratio: logistic, or normalized for paired games.",
  noswap: "Keeps the colours of an encounter's games instead of swapping them between games.",
  reverse: "Reverses the colour assignment for alternate encounters.",
  armageddon: "Scores the games as armageddon games in place of ordinary draw scoring.",
  openFile: "The openings: EPD/FEN positions, PGN games or a Polyglot book.",
  openFormat:
      "The kind of the opening file. Left on infer, .epd and .fen read as EPD, .bin as Polyglot and anything else as PGN.",
  openOrder: "Plays the openings in file order, or shuffled with the tournament's seed.",
  openPlies:
      "For PGN openings, limits how many plies are played before engines take over. The default 1024 keeps practical lines whole; Polyglot zero means 12.",
  openStart: "One-based opening offset: 1 selects the first opening.",
  openPolicy: "When the next opening is taken: by the format's own rule, for every encounter, or for every round.",
  openExhaustion: "Choose whether a depleted suite wraps, reshuffles, or stops the tournament.",
  genfens: "Lets the first engine generate the start positions: a count, optionally followed by book and a book path.",
  drawMoveNumber: "Draw adjudication starts after this move number. Leave blank to switch the draw rule off.",
  drawMoveCount: "Consecutive moves for which both engines' scores must stay within the draw score.",
  drawScore: "The largest absolute score, in centipawns, that counts toward a drawn position.",
  resignMoveCount:
      "Consecutive moves for which an engine's score must stay at or below the resign score. Leave blank to switch the resign rule off.",
  resignScore: "Centipawn threshold at or below which an evaluation counts toward resignation.",
  maxmoves: "Declares a draw after this many moves. It also bounds infinite searches.",
  tbPath: "The folder of the Syzygy tablebase files used to adjudicate positions with few pieces.",
  tbPieces: "Largest number of pieces eligible for Syzygy probing, up to the files available in the tablebase path.",
  resignTwoSided: "Requires both engines to show a losing evaluation before an adjudicated resignation.",
  timemargin: "How far past its time a move may come, in milliseconds, before the engine loses on time.",
  overhead: "Communication overhead in milliseconds, taken off the times sent to the engines.",
  delay: "US delay added before the main clock starts. It cannot be combined with Bronstein delay.",
  bronstein: "Bronstein delay credits unused delay time back to the clock. It cannot be combined with US delay.",
  wait: "Pause after each game, in milliseconds, before the next one starts.",
  restart: "When engine processes are started again: only after a crash, before every game, or never.",
  maxCrashes: "Withdraws an engine after this many crashes. Leave blank to keep it in the event.",
  hourglass: "Time spent by one engine is added to its opponent's clock.",
  ponder: "Lets the engines think on their opponent's time.",
  recover: "Keeps the tournament running when an engine crashes, subject to the crash limit.",
  event: "The event name, written into every game's PGN header.",
  site: "The site, written into every game's PGN header.",
  seed: "Random seed for reproducible pairings and opening selection. Leave blank for a new random seed.",
  outDir:
      "Leave blank to create a separate dated folder in tournaments for this run. Enter a path to use that folder exactly.",
  outPgn: "The PGN file every finished game is appended to.",
  outEpd: "The EPD file every game's final position is appended to.",
  outJsonl: "A further copy of the event stream, kept with the configuration.",
  outLivePgn: "The PGN file of the games in progress, kept with the configuration for broadcasting.",
  ratingInterval: "Recalculate ratings after this many completed games.",
  debug: "Writes engine input and output transcripts for troubleshooting. These files can grow quickly.",
  pgnPv: "Includes engine principal variations in PGN comments. Requires a PGN output file.",
};

/** @type {Readonly<Record<string, string>>} */
export const CARD_HELP = {
  cmd: "Path to the engine executable. Thandrosil probes it to detect the protocol and available options.",
  name: "The engine's name in pairings, standings and games. Left empty, it is filled from the engine.",
  dir: "The folder the engine runs in. Left empty, the folder that holds the executable.",
  args: "Command-line arguments for the engine, separated by spaces.",
  proto: "The protocol the engine speaks. Auto tries UCI first, then CECP.",
  tc: "A time control for this engine only, in place of the tournament's.",
  depth: "A search depth limit for this engine only.",
  nodes: "A node limit for this engine only.",
  book: "A Polyglot book this engine's moves come from while it is in book.",
  bookDepth: "Maximum number of book plies played before this engine starts searching.",
  resourceThreads:
      "Search-thread reservation used for tournament admission. It must be at least the configured Threads option.",
  resourceMemoryMb:
      "Expected total resident memory for one engine process, including Hash, networks, and engine overhead.",
  priority:
      "Operating-system scheduling priority for this engine. Above-normal and high may require elevated privileges.",
};

/**
 * The help of a setup control: its own text, else "Configure {label}. Leave
 * it unset to use the default." ("this setting" without a label).
 * @param {string} key
 * @param {string} label
 */
export function setupHelp(key, label) {
  return SETUP_HELP[key] ??
      `Configure ${label.trim() !== "" ? label : "this setting"}. Leave it unset to use the default.`;
}

/**
 * The help of an engine card field.
 * @param {string} field
 */
export function cardHelp(field) {
  return CARD_HELP[field] ?? "Engine-specific setting.";
}

/**
 * The help of an engine option the probe reported.
 * @param {string} name
 */
export function optionHelp(name) {
  return `Engine UCI option “${name}”. Its type and default come from the probed engine.`;
}

/**
 * The accessible label of a help button.
 * @param {string} label
 */
export function helpButtonLabel(label) {
  return `Help: ${label}`;
}
