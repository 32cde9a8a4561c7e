#!/usr/bin/python3
"""A scripted UCI engine for the adapter tests.

Every line it receives is appended to the --log file. It answers the
handshake, "isready" and searches as its switches say; times are milliseconds.
"""
import argparse
import sys

sys.dont_write_bytecode = True  # no cache files beside the sources
from fake_io import Input, now, say  # noqa: E402

p = argparse.ArgumentParser()
p.add_argument("--log")
p.add_argument("--name", default="Fake UCI")
p.add_argument("--option", action="append", default=[], help="text after 'option name '")
p.add_argument("--handshake", default="ok", choices=["ok", "silent", "exit", "chatty"])
p.add_argument("--readyok", default="ok", choices=["ok", "silent"])
p.add_argument("--move", default="e2e4")
p.add_argument("--ponder-move")
p.add_argument("--bestmove-line", help="the whole answer line instead of 'bestmove {move}'")
p.add_argument("--answer-after", type=int, default=0, help="delay of the answer to go (-1: never)")
p.add_argument("--chat-every", type=int, default=0, help="an info line this often while searching")
p.add_argument("--info", action="append", default=[], help="lines printed when a search starts")
p.add_argument("--ignore-stop", action="store_true")
p.add_argument("--stop-delay", type=int, default=0, help="delay of the answer to stop")
p.add_argument("--stopped-move", help="the move answered to a stopped ponder search")
p.add_argument("--ponder-answers-after", type=int, default=-1, help="a ponder search answers by itself")
p.add_argument("--exit-on-go", action="store_true")
p.add_argument("--ignore-quit", action="store_true")
args = p.parse_args()

# Answers still to be written: [when, line, search number]. A search that is
# stopped or taken over drops its own entry; the answers of older searches stay.
pending = []
search = 0         # number of the current search
pondering = False
searching = False
next_chat = None
nodes = 0


def bestmove(move, ponder=None):
    if args.bestmove_line is not None:
        return args.bestmove_line
    return "bestmove " + move + (" ponder " + ponder if ponder else "")


def drop_current():
    pending[:] = [p for p in pending if p[2] != search]


def start_search(ponder):
    global search, pondering, searching, next_chat
    search += 1
    searching = True
    pondering = ponder
    for line in args.info:
        say(line)
    next_chat = now() + args.chat_every if args.chat_every > 0 else None
    if ponder and args.ponder_answers_after >= 0:
        pending.append([now() + args.ponder_answers_after, bestmove(args.stopped_move or args.move), search])
    elif not ponder and args.answer_after >= 0:
        pending.append([now() + args.answer_after, bestmove(args.move, args.ponder_move), search])


def handle(line):
    global pondering, searching
    if line == "uci":
        if args.handshake == "exit":
            sys.exit(0)
        if args.handshake == "silent":
            return
        if args.handshake == "chatty":
            for _ in range(3):
                say("info string still starting")
        if args.name:
            say("id name " + args.name)
        say("id author nobody")
        for o in args.option:
            say("option name " + o)
        if args.handshake != "chatty":
            say("uciok")
    elif line == "isready":
        if args.readyok == "ok":
            say("readyok")
    elif line.startswith("go"):
        if args.exit_on_go:
            sys.exit(3)
        start_search(" ponder" in line)
    elif line == "ponderhit":
        if searching and pondering:
            pondering = False
            drop_current()
            if args.answer_after >= 0:
                pending.append([now() + args.answer_after, bestmove(args.move, args.ponder_move), search])
    elif line == "stop":
        if searching and not args.ignore_stop:
            move = args.stopped_move if (pondering and args.stopped_move) else args.move
            drop_current()
            pending.append([now() + args.stop_delay, bestmove(move), search])
            pondering = False
    elif line == "quit":
        if not args.ignore_quit:
            sys.exit(0)


source = Input(args.log)
while True:
    waits = [p[0] for p in pending] + ([next_chat] if next_chat is not None else [])
    timeout = max(0.0, (min(waits) - now()) / 1000.0) if waits else None
    for line in source.lines(timeout):
        handle(line)
    if source.ended:
        break
    t = now()
    if next_chat is not None and t >= next_chat and searching:
        nodes += 1000
        say("info nodes %d" % nodes)
        next_chat = t + args.chat_every
    pending.sort(key=lambda p: p[0])
    while pending and pending[0][0] <= t:
        _, line, number = pending.pop(0)
        say(line)
        if number == search:
            searching = False
            pondering = False
            next_chat = None
