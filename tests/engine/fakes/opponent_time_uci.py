#!/usr/bin/env python3
"""A UCI engine that talks on its opponent's time, or waits for one that does.

opponent_time_uci.py talker FOLDER MOVE,MOVE,...
    Answers each search at once with the next move of the list (repeating),
    then, on its opponent's time, writes a burst of 1 MiB of "info string"
    lines and, once that write has returned, the file FOLDER/burst-{n} (n the
    search's number, from 1) with the monotonic instants in nanoseconds before
    and after the write.
opponent_time_uci.py waiter FOLDER MOVE,MOVE,...
    Answers its n-th search only once FOLDER/burst-{n} exists, so it answers
    only when its opponent's burst was written in full.
"""
import os
import sys
import time

BURST_LINE = "info string " + "x" * 88 + "\n"  # 100 bytes
BURST = BURST_LINE * ((1 << 20) // len(BURST_LINE) + 1)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main():
    role, folder, moves = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
    searches = 0
    for line in sys.stdin:
        line = line.strip()
        if line == "uci":
            say("id name " + role)
            say("uciok")
        elif line == "isready":
            say("readyok")
        elif line.startswith("go"):
            searches += 1
            move = moves[(searches - 1) % len(moves)]
            if role == "waiter":
                flag = os.path.join(folder, "burst-%d" % searches)
                while not os.path.exists(flag):
                    time.sleep(0.005)
                say("bestmove " + move)
            else:
                say("bestmove " + move)
                before = time.monotonic_ns()
                sys.stdout.write(BURST)
                sys.stdout.flush()
                after = time.monotonic_ns()
                flag = os.path.join(folder, "burst-%d" % searches)
                with open(flag + ".part", "w") as f:
                    f.write("%d %d\n" % (before, after))
                os.rename(flag + ".part", flag)
        elif line == "quit":
            return


main()
