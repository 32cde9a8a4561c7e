#!/usr/bin/env python3
"""Time forfeits of `play`, and whether each one is the engine's own.

bench/tournament/time_losses.py pellmora [--play PATH] [--games N] [--concurrency C ...]
                                         [--delay-ms MS] [--pause S] [--keep DIR]
bench/tournament/time_losses.py debian [--play PATH] [--engine NAME ...] [--tc TC]
                                       [--concurrency C] [--rounds R] [--keep DIR]

pellmora: plays pellmora against pellmora at 1+0.01 (--delay-ms 0 by default:
every answer at once, so the manager's own time is all there is to lose)
into a fresh run folder with the `play` binary (default: build/bin/play), once
per concurrency given (default 6 and 24), each run after the same pause
(--pause, 5 s). Per run it prints the games, the time forfeits counted from the
event log's game_ended reasons ("time_forfeit", "time_forfeit_draw") and from
the PGN's Termination tags ("time forfeit"), every other fault ending, and the
machine's load average at the start and the end. Each forfeit is listed.

debian: a round robin of the chess engines Debian installs under /usr/games
(those of the table below that are there; --engine picks some), one game per
encounter with each colour (games = 2, --rounds cycles), at 10+0.1 (--tc),
concurrency 3 (--concurrency: one thread per engine, two engines a game, so 3
on 6 cores), with output.debug = true. For every time loss it finds the
loser's last search in its transcript (transcripts/{engine}-worker{n}.log: the
search whose moves are the game's moves, within the game's time), and prints
the clock the engine had (the `go` line's wtime/btime in UCI; in CECP the
"time" line before `go`, in centiseconds, and the event log's clock of the
loser's last move, to the millisecond, which the verdict uses), the interval
from the write of `go` to the read of the answer (or, without an answer, to
the last record of the search), and the verdict: "the engine's own" when the interval exceeds the clock,
"NOT the engine's own" when it does not (the manager charged more than the
transcript shows).

Run it pinned to the cores the engines may use, say
`taskset -c 9-14 bench/tournament/time_losses.py pellmora`; the affinity and
the load are printed with the figures. --keep DIR keeps the run folders there
(fresh ones are made in a temporary folder and removed otherwise).
"""
import argparse
import collections
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TIME_LOSSES = ("time_forfeit", "time_forfeit_draw")
FAULTS = TIME_LOSSES + ("illegal_move", "protocol_violation", "engine_crash", "engine_stall")

PELLMORA_CONFIG = """event = "time losses"
format = "match"
games = {games}
repeat = true
concurrency = {concurrency}

[[engine]]
name = "A"
cmd = "{pellmora}"
args = ["--seed", "1", "--delay-ms", "{delay}"]

[[engine]]
name = "B"
cmd = "{pellmora}"
args = ["--seed", "2", "--delay-ms", "{delay}"]

[each]
tc = "1+0.01"

[output]
pgn = "games.pgn"
rating-interval = 1000000
"""

# The chess engines of Debian's /usr/games: name, protocol, arguments, UCI
# options (one thread and a small hash each, so that concurrency 3 fits 6 cores).
DEBIAN_ENGINES = [
    ("stockfish", "uci", [], {"Threads": 1, "Hash": 32}),
    ("toga2", "uci", [], {"Hash": 32}),
    ("glaurung", "uci", [], {"Threads": 1, "Hash": 32}),
    ("fairymax", "cecp", [], {}),
    ("hoichess", "cecp", [], {}),
    ("phalanx", "cecp", [], {}),
    ("gnuchess", "uci", ["--uci"], {"Hash": 32}),
]


def toml_text(value):
    return json.dumps(value)


def debian_config(engines, tc, concurrency, rounds):
    text = ('event = "Debian time losses"\nformat = "round-robin"\nrounds = %d\ngames = 2\nconcurrency = %d\n'
            % (rounds, concurrency))
    for name, proto, args, options in engines:
        text += '\n[[engine]]\nname = %s\ncmd = %s\nproto = "%s"\n' % (
            toml_text(name), toml_text("/usr/games/" + name), proto)
        if args:
            text += "args = [%s]\n" % ", ".join(toml_text(a) for a in args)
        if options:
            text += "option = { %s }\n" % ", ".join("%s = %d" % (k, v) for k, v in options.items())
    text += '\n[each]\ntc = %s\n\n[output]\npgn = "games.pgn"\ndebug = true\nrating-interval = 1000000\n' % (
        toml_text(tc))
    return text


def load_text():
    return "%.2f %.2f %.2f" % os.getloadavg()


def play_run(play, config_text, work):
    """Plays the configuration into a fresh folder under `work`; returns the folder and the seconds it took."""
    config = os.path.join(work, "run.toml")
    with open(config, "w") as f:
        f.write(config_text)
    folder = os.path.join(work, "run")
    started = time.monotonic()
    with open(os.path.join(work, "play.stderr"), "w+") as errors:
        code = subprocess.run([play, config, folder, "--fresh"], stdout=subprocess.DEVNULL,
                              stderr=errors).returncode
        if code != 0:
            errors.seek(0)
            sys.exit("%s failed (%d): %s" % (play, code, errors.read()[-2000:]))
    return folder, time.monotonic() - started


def read_events(folder):
    """The game_started, move_played and game_ended records of the run, by game number."""
    games = collections.defaultdict(lambda: {"moves": []})
    with open(os.path.join(folder, "events.jsonl")) as f:
        for line in f:
            if '"game_' not in line and '"move_played"' not in line:
                continue
            record = json.loads(line)
            kind = record.get("type")
            if kind == "game_started":
                games[record["game"]]["started"] = record
            elif kind == "move_played":
                games[record["game"]]["moves"].append(
                    (record["ply"], record["uci"], record["wall_ms"], record.get("side"), record.get("clock_ms")))
            elif kind == "game_ended":
                games[record["game"]]["ended"] = record
    for game in games.values():
        game["moves"].sort()
    return {number: game for number, game in games.items() if "ended" in game}


def pgn_time_forfeits(folder):
    path = os.path.join(folder, "games.pgn")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8", errors="replace") as f:
        return sum(1 for line in f if line.startswith('[Termination "time forfeit"]'))


def kept_folder(keep, label):
    if not keep:
        return None
    path = os.path.join(keep, label)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# ---------------------------------------------------------------------------
# pellmora against pellmora

def pellmora_runs(args, play):
    pellmora = os.path.join(ROOT, "build/bin/pellmora")
    for concurrency in args.concurrency or [6, 24]:
        time.sleep(args.pause)
        load_before = load_text()
        with tempfile.TemporaryDirectory(prefix="time-losses-") as scratch:
            work = kept_folder(args.keep, "pellmora-c%d" % concurrency) or scratch
            config = PELLMORA_CONFIG.format(games=args.games, concurrency=concurrency, pellmora=pellmora,
                                            delay=args.delay_ms)
            folder, took = play_run(play, config, work)
            games = read_events(folder)
            tags = pgn_time_forfeits(folder)
        reasons = collections.Counter(g["ended"]["result"]["reason"] for g in games.values())
        forfeits = sum(reasons[r] for r in TIME_LOSSES)
        plies = sum(g["ended"].get("plies", 0) for g in games.values())
        others = ", ".join("%s %d" % (r, reasons[r]) for r in FAULTS if r not in TIME_LOSSES and reasons[r])
        print("concurrency %d: %d games, %d time forfeits (event log; PGN Termination \"time forfeit\": %s), "
              "other faults: %s; %d plies in %.1f s; load %s at the start, %s at the end" %
              (concurrency, len(games), forfeits, tags, others or "none", plies, took, load_before, load_text()),
              flush=True)
        for number, game in sorted(games.items()):
            result = game["ended"]["result"]
            if result["reason"] in TIME_LOSSES:
                print("  game %d: %s, %s at fault, after %d plies: %s" %
                      (number, result["reason"], result["loser_at_fault"], game["ended"].get("plies", 0),
                       result["detail"]), flush=True)


# ---------------------------------------------------------------------------
# Transcripts

RECORD = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d\d\d) (>>|<<|!!|--) ?(.*)$")
HEADER = re.compile(r"^=== .* started (\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d\d\d) ===$")
MOVE = re.compile(r"^[a-h][1-8][a-h][1-8][qrbnk]?$")


class Search:
    """One search of an engine: from the write of `go` to the read of its answer."""

    def __init__(self, path, line_number, go_ms, go_line, moves, cecp_time_cs):
        self.path = path
        self.line_number = line_number
        self.go_ms = go_ms
        self.go_line = go_line
        self.moves = moves
        self.cecp_time_cs = cecp_time_cs
        self.answer_ms = None  # the read of bestmove / move
        self.answer = None
        self.last_ms = go_ms  # the last record before the next search or game

    def clock_ms(self, side):
        """The clock the engine had at `go`: UCI wtime/btime, or the CECP "time" line."""
        words = self.go_line.split()
        key = "wtime" if side == "white" else "btime"
        if key in words and words.index(key) + 1 < len(words):
            return int(words[words.index(key) + 1]), "%s %s" % (key, words[words.index(key) + 1])
        if self.cecp_time_cs is not None:
            return self.cecp_time_cs * 10, "time %d" % self.cecp_time_cs
        return None, "no clock in the transcript"


def read_transcript(path):
    """Every search of one transcript, with absolute times in epoch milliseconds."""
    searches = []
    day = None
    previous = None  # the time of day of the last record, in milliseconds
    moves = []
    pending_moves = None  # UCI: the moves of the last position line
    time_cs = None
    current = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            header = HEADER.match(line)
            if header:
                day = datetime.datetime.strptime(header.group(1), "%Y-%m-%d")
                started = datetime.datetime.strptime(header.group(2), "%H:%M:%S.%f")
                previous = ((started.hour * 60 + started.minute) * 60 + started.second) * 1000 + \
                    started.microsecond // 1000
                moves, pending_moves, time_cs, current = [], None, None, None
                continue
            record = RECORD.match(line)
            if not record or day is None:
                continue
            hours, minutes, seconds, millis = (int(record.group(i)) for i in range(1, 5))
            of_day = ((hours * 60 + minutes) * 60 + seconds) * 1000 + millis
            if previous is not None and of_day < previous:
                day += datetime.timedelta(days=1)  # past midnight
            previous = of_day
            stamp = int(day.timestamp() * 1000) + of_day
            way, text = record.group(5), record.group(6).strip()
            if current is not None:
                current.last_ms = stamp
            if way == ">>":
                word = text.split(" ", 1)[0]
                if word == "position":
                    found = text.split(" moves ", 1)
                    pending_moves = found[1].split() if len(found) == 2 else []
                elif word in ("new", "setboard", "ucinewgame"):
                    moves, pending_moves, time_cs = [], None, None
                    current = None
                elif word == "usermove" or MOVE.match(text):
                    moves.append(text.split()[-1])
                elif word == "time" and len(text.split()) == 2:
                    time_cs = int(text.split()[1])
                elif word == "go":
                    current = Search(path, number, stamp, text,
                                     list(pending_moves if pending_moves is not None else moves), time_cs)
                    searches.append(current)
                    time_cs = None
            elif way == "<<" and current is not None and current.answer_ms is None:
                words = text.split()
                if words and words[0] in ("bestmove", "move") and len(words) > 1:
                    current.answer_ms = stamp
                    current.answer = text
                    if words[0] == "move":
                        moves.append(words[1])
    return searches


def transcripts_of(folder):
    """The searches of every transcript, by engine name (the file's name before "-worker")."""
    found = collections.defaultdict(list)
    directory = os.path.join(folder, "transcripts")
    if os.path.isdir(directory):
        for name in sorted(os.listdir(directory)):
            match = re.match(r"^(.*)-worker(\d+)\.log$", name)
            if match:
                found[match.group(1)].extend(read_transcript(os.path.join(directory, name)))
    return found


CASTLING = {"O-O": ("e1g1", "e8g8"), "O-O-O": ("e1c1", "e8c8")}


def same_moves(read, played):
    """The transcript's moves against the event log's; an engine may answer castling as "O-O" / "O-O-O"."""
    if len(read) != len(played):
        return False
    return all(a == b or b in CASTLING.get(a.replace("0", "O"), ()) for a, b in zip(read, played))


def last_search(searches, game):
    """The loser's search that lost the game: its moves are the game's, its `go` within the game's time."""
    moves = [move[1] for move in game["moves"]]
    begin = game["started"]["wall_ms"] - 2000 if "started" in game else 0
    end = game["ended"]["wall_ms"] + 2000
    timely = [s for s in searches if begin <= s.go_ms <= end and len(s.moves) == len(moves)]
    exact = [s for s in timely if same_moves(s.moves, moves)]
    candidates = exact or timely
    if not candidates:
        return None, "no search of the game in the transcripts"
    # The one that began last before the game ended.
    best = max(candidates, key=lambda s: s.go_ms)
    how = "by moves" if exact else "by time and ply count only"
    if len(candidates) > 1:
        how += ", %d candidates" % len(candidates)
    return best, how


def detail_of(ended):
    detail = ended["result"]["detail"]
    return "; detail: %s" % detail if detail else ""


def judge_time_losses(games, transcripts, losses):
    """Prints every time loss with the loser's clock, its transcript's interval and the verdict."""
    verdicts = collections.Counter()
    for number, game in losses:
        ended = game["ended"]
        plies = len(game["moves"])
        side = ended["result"]["loser_at_fault"] or ("white" if plies % 2 == 0 else "black")
        engine = ended[side]
        search, how = last_search(transcripts.get(engine, []), game)
        head = "game %d (%s - %s), %s (%s) after %d plies" % (number, ended["white"], ended["black"],
                                                               engine, side, plies)
        if search is None:
            verdicts["unmatched"] += 1
            print("  %s: %s%s" % (head, how, detail_of(ended)), flush=True)
            continue
        clock, clock_text = search.clock_ms(side)
        # CECP's "time" is in centiseconds; the event log holds the clock to the millisecond: the loser's
        # clock after its last move, its increment added (taken where it agrees with the "time" line).
        logged = [move[4] for move in game["moves"] if move[3] == side and move[4] is not None]
        if clock_text.startswith("time") and logged and clock <= logged[-1] < clock + 10:
            clock_text += ", the event log's %d ms" % logged[-1]
            clock = logged[-1]
        if search.answer_ms is not None:
            interval = search.answer_ms - search.go_ms
            interval_text = "go -> %r %d ms" % (search.answer, interval)
        else:
            interval = search.last_ms - search.go_ms
            interval_text = "go -> no answer, silent for %d ms (to its last record)" % interval
        if clock is None:
            verdict = "no clock to compare"
        elif interval > clock:
            verdict = "the engine's own"
        else:
            verdict = "NOT the engine's own"
        verdicts[verdict] += 1
        print("  %s: clock %s ms (go: %s), transcript %s: %s [%s line %d, matched %s%s]" %
              (head, clock, clock_text, interval_text, verdict, os.path.basename(search.path),
               search.line_number, how, detail_of(ended)), flush=True)
    print("verdicts: %s" % (", ".join("%s %d" % kv for kv in sorted(verdicts.items())) or "no time losses"),
          flush=True)
    per_engine = collections.Counter()
    for _, game in losses:
        ended = game["ended"]
        side = ended["result"]["loser_at_fault"] or ("white" if len(game["moves"]) % 2 == 0 else "black")
        per_engine[ended[side]] += 1
    if per_engine:
        print("time losses by engine: %s" % ", ".join("%s %d" % kv for kv in per_engine.most_common()))


def debian_run(args, play):
    present = [e for e in DEBIAN_ENGINES if os.access("/usr/games/" + e[0], os.X_OK)]
    if args.engine:
        present = [e for e in present if e[0] in args.engine]
    missing = [e[0] for e in DEBIAN_ENGINES if e not in present]
    print("engines: %s (%d)%s" % (", ".join(e[0] for e in present), len(present),
                                 "; not used: " + ", ".join(missing) if missing else ""), flush=True)
    if len(present) < 2:
        sys.exit("fewer than two engines under /usr/games")
    load_before = load_text()
    with tempfile.TemporaryDirectory(prefix="time-losses-") as scratch:
        work = kept_folder(args.keep, "debian") or scratch
        config = debian_config(present, args.tc, args.concurrency, args.rounds)
        folder, took = play_run(play, config, work)
        games = read_events(folder)
        transcripts = transcripts_of(folder)
        reasons = collections.Counter(g["ended"]["result"]["reason"] for g in games.values())
        losses = [(n, g) for n, g in sorted(games.items()) if g["ended"]["result"]["reason"] in TIME_LOSSES]
        others = ", ".join("%s %d" % (r, reasons[r]) for r in FAULTS if r not in TIME_LOSSES and reasons[r])
        print("%d games at %s, concurrency %d, in %.0f s: %d time losses, other faults: %s; load %s at the start, "
              "%s at the end" % (len(games), args.tc, args.concurrency, took, len(losses), others or "none",
                                 load_before, load_text()), flush=True)
        judge_time_losses(games, transcripts, losses)


def main():
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--play", help="the play binary (default: build/bin/play)")
    common.add_argument("--keep", help="keep the run folders in this folder")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    modes = parser.add_subparsers(dest="mode", required=True)
    pellmora = modes.add_parser("pellmora", parents=[common], help="pellmora against pellmora at 1+0.01")
    pellmora.add_argument("--games", type=int, default=10000)
    pellmora.add_argument("--concurrency", type=int, action="append")
    pellmora.add_argument("--delay-ms", type=int, default=0)
    pellmora.add_argument("--pause", type=float, default=5.0)
    debian = modes.add_parser("debian", parents=[common], help="a round robin of the Debian engines with transcripts")
    debian.add_argument("--engine", action="append")
    debian.add_argument("--tc", default="10+0.1")
    debian.add_argument("--concurrency", type=int, default=3)
    debian.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    play = args.play or os.path.join(ROOT, "build/bin/play")
    print("%s, cores %s, load %s" % (play, ",".join(map(str, sorted(os.sched_getaffinity(0)))), load_text()),
          flush=True)
    if args.mode == "pellmora":
        pellmora_runs(args, play)
    else:
        debian_run(args, play)


main()
