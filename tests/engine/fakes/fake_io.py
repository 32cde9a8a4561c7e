"""What the scripted engines share: writing lines, the clock, and reading
their input line by line into the --log file."""
import os
import select
import time


def say(text):
    os.write(1, (text + "\n").encode())


def now():
    return time.monotonic() * 1000.0


class Input:
    """Standard input, each line appended to the log (when given) as it is taken."""

    def __init__(self, log_path):
        self.log = open(log_path, "a") if log_path else None
        self.buffer = b""
        self.ended = False

    def lines(self, timeout):
        """The lines that arrive within `timeout` seconds (None: no limit); sets `ended` at the end of input."""
        ready, _, _ = select.select([0], [], [], timeout)
        if not ready:
            return
        chunk = os.read(0, 4096)
        if not chunk:
            self.ended = True
            return
        self.buffer += chunk
        while b"\n" in self.buffer:
            raw, self.buffer = self.buffer.split(b"\n", 1)
            line = raw.decode(errors="replace").rstrip("\r")
            if self.log:
                self.log.write(line + "\n")
                self.log.flush()
            yield line
