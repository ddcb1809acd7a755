"""The processes running on this machine, as the checks of spihost's workers look for them: by
what their command lines mention (a worker's module, a plug-in's program)."""

import os
import time


def processes(text):
    """Each running process whose command line mentions text, as "PID: COMMAND LINE"."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if text in command:
            found.append(f"{pid}: {command}")
    return found


def left_running(text, seconds):
    """What still mentions text after waiting up to a generous bound for it to end."""
    deadline = time.monotonic() + seconds
    while processes(text) and time.monotonic() < deadline:
        time.sleep(0.2)
    return processes(text)
