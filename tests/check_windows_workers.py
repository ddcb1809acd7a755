"""spihost.exe's workers under Wine, where Windows differs from POSIX.

A worker runs in a job object of its own: when spihost ends, however it ends, the worker and
whatever its plug-in started end with it, and a plug-in's background program costs no waiting.
A worker takes its channel before the module is loaded: nothing the plug-in prints on standard
output passes for an answer, and a crash is named as Windows reports it.

Usage: check_windows_workers.py WORK PLUGIN SPIHOST...
SPIHOST is the command that runs spihost.exe (under Wine). Prints one line per check; exits 1
unless each passes.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

from running_processes import left_running, processes

MODULE = "workers-test-plugin.dll"  # a name of this test's own, to find its processes by
BACKGROUND = "ping.exe -n 21"  # the program the test plug-in starts in the background
ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8")


def picture(path, line):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(f"lumivar test picture\npicture 0 3 3 {line}\n")


def convert(spihost, folder, *options, environment=ENVIRONMENT):
    return subprocess.run(spihost + ["--module", MODULE, "convert", folder, "-d", folder + "-out",
                                     "-j", "1"] + list(options),
                          capture_output=True, text=True, errors="replace", env=environment)


def check_prints(spihost):
    """Lines like a worker's answers, printed by the plug-in when loaded and while loading."""
    picture("prints/a.test", "")
    picture("prints/b.test", "crash")
    says = "ready\tspihost 0\r\nout\t0\tfake\r\ndone\t0\tconverted\r\ndone\t1\tconverted\r\n"
    run = convert(spihost, "prints", environment=dict(ENVIRONMENT, LUMIVAR_TEST_PLUGIN_SAYS=says))
    problems = []
    if run.returncode != 1:
        problems.append(f"exit status {run.returncode}, expected 1")
    if "converted 1, not served 0, failed 1 in " not in run.stdout or "fake" in run.stdout:
        problems.append("the plug-in's lines were taken for answers")
    if "b.test: the plug-in crashed: exception 0xC0000005" not in run.stderr:
        problems.append("the crash is not named")
    return problems, run


def check_background(spihost):
    """A plug-in's program in the background, then a hang: no waiting for the program, which
    would then have lived its 20 s and said so."""
    picture("background/a.test", "background")
    picture("background/b.test", "hang")
    picture("background/c.test", "")
    run = convert(spihost, "background", "--timeout", "10")  # room for a worker to start
    problems = []
    if "converted 2, not served 0, failed 1 in " not in run.stdout:
        problems.append("not converted 2, failed 1")
    if "b.test: timed out after 10 s" not in run.stderr:
        problems.append("no time limit line")
    if left_running(BACKGROUND, seconds=10):
        problems.append("the plug-in's program outlived its worker")
    if os.path.exists("background/a.test.outlived"):
        problems.append("waited for the 20 s program")
    return problems, run


def check_killed(spihost):
    """spihost.exe killed outright while its plug-in hangs and its program runs."""
    picture("killed/a.test", "background")
    picture("killed/b.test", "hang")
    process = subprocess.Popen(spihost + ["--module", MODULE, "convert", "killed", "-d",
                                          "killed-out", "-j", "1"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENVIRONMENT)
    deadline = time.monotonic() + 60
    while not (processes(MODULE + " worker convert") and processes(BACKGROUND)):
        if time.monotonic() > deadline or process.poll() is not None:
            process.kill()
            return ["the worker and the plug-in's program never ran"], None
        time.sleep(0.2)
    os.kill(process.pid, signal.SIGKILL)
    process.wait()
    left = left_running(MODULE, seconds=10) + left_running(BACKGROUND, seconds=10)
    return [f"left running: {left}"] if left else [], None


def main():
    work, plugin, spihost = sys.argv[1], sys.argv[2], sys.argv[3:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copy(plugin, os.path.join(work, MODULE))
    os.chdir(work)
    failed = False
    for check in (check_prints, check_background, check_killed):
        problems, run = check(spihost)
        failed = failed or bool(problems)
        print(f"{check.__name__}: {'; '.join(problems) or 'passed'}")
        if problems and run is not None:
            print(f"stdout:\n{run.stdout}\nstderr:\n{run.stderr}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
