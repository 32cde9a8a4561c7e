#!/usr/bin/env python3
"""A stand-in for the outside pairing program. It does what the file beside
it, named after the path it was started under plus ".reply", asks (JSON):
  "stdout", "stderr": texts to write (with surrogate escapes for raw bytes)
  "exit": the exit code (default 0)
  "hang": sleep this many seconds first
  "record": a path where it writes its arguments and, for each argument that
            names a file, that file's mode and contents (JSON)
"""
import json
import os
import stat
import sys
import time


def main():
    with open(sys.argv[0] + ".reply") as f:
        reply = json.load(f)
    if "record" in reply:
        seen = {"args": sys.argv[1:], "files": {}}
        for arg in sys.argv[1:]:
            if os.path.isfile(arg):
                info = os.stat(arg)
                with open(arg, "rb") as f:
                    seen["files"][arg] = {
                        "mode": stat.S_IMODE(info.st_mode),
                        "contents": f.read().decode("utf-8", "surrogateescape"),
                    }
        with open(reply["record"], "w") as f:
            json.dump(seen, f)
    if "hang" in reply:
        time.sleep(reply["hang"])
    os.write(1, reply.get("stdout", "").encode("utf-8", "surrogateescape"))
    os.write(2, reply.get("stderr", "").encode("utf-8", "surrogateescape"))
    sys.exit(reply.get("exit", 0))


main()
