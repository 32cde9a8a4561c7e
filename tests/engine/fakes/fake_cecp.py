#!/usr/bin/python3
"""A scripted CECP engine for the adapter tests.

Every line it receives is appended to the --log file. After "protover 2" it
prints the --feature lines; it answers pings, and answers "go" as its switches
say; times are milliseconds.
"""
import argparse
import sys

sys.dont_write_bytecode = True  # no cache files beside the sources
from fake_io import Input, now, say  # noqa: E402

p = argparse.ArgumentParser()
p.add_argument("--log")
p.add_argument("--feature", action="append", default=[], help="text after 'feature '")
p.add_argument("--no-pong", action="store_true")
p.add_argument("--exit-on-protover", action="store_true")
p.add_argument("--move", default="e7e5")
p.add_argument("--answer-after", type=int, default=0, help="delay of the move after go (-1: never)")
p.add_argument("--before-move", action="append", default=[], help="lines printed right before the move")
p.add_argument("--on-interrupt", action="append", default=[], help="lines printed when '?' arrives")
p.add_argument("--interrupt-move-after", type=int, default=-1, help="move this long after '?' (-1: never)")
p.add_argument("--exit-on-go", action="store_true")
p.add_argument("--exit-on-uci", action="store_true", help="leave at once when spoken to in UCI")
args = p.parse_args()

answer_at = None


def handle(line):
    global answer_at
    if line == "uci" and args.exit_on_uci:
        sys.exit(0)
    if line == "protover 2":
        if args.exit_on_protover:
            sys.exit(0)
        for f in args.feature:
            say("feature " + f)
    elif line.startswith("ping "):
        if not args.no_pong:
            say("pong " + line[5:])
    elif line == "go":
        if args.exit_on_go:
            sys.exit(3)
        answer_at = None if args.answer_after < 0 else now() + args.answer_after
    elif line == "?":
        for text in args.on_interrupt:
            say(text)
        if args.interrupt_move_after >= 0:
            answer_at = now() + args.interrupt_move_after
    elif line == "quit":
        sys.exit(0)


source = Input(args.log)
while True:
    timeout = None if answer_at is None else max(0.0, (answer_at - now()) / 1000.0)
    for line in source.lines(timeout):
        handle(line)
    if source.ended:
        break
    if answer_at is not None and now() >= answer_at:
        for text in args.before_move:
            say(text)
        say("move " + args.move)
        answer_at = None
