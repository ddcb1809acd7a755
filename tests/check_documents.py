#!/usr/bin/env python3
"""spihost's manual page and shell completions against its --help: the page renders with no
warning from man and names every option the help names, and the completions offer them (bash's
driven as bash drives it; zsh's read by zsh).

usage: check_documents.py SPIHOST MANUAL_PAGE BASH_COMPLETION ZSH_COMPLETION
"""
import os
import re
import subprocess
import sys

ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANROFFSEQ="")
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z0-9][\w-]*)")


def options_in_help(spihost):
    """Every option name the help lists, of spihost and of each command."""
    names = set()
    for command in ([], ["info"], ["probe"], ["convert"]):
        text = subprocess.run([spihost, *command, "--help"], capture_output=True, text=True,
                              check=True).stdout
        for line in text.splitlines():
            if re.match(r" {2,6}-", line):  # "  -j, --jobs N      convert N pictures at once, ..."
                names.update(OPTION.findall(re.split(r"\s{2,}", line.strip())[0]))
    return names


def complete(script, words):
    """What bash's completion offers for the words typed, the last one being completed."""
    line = " ".join(words)
    program = (f'source "{script}"\n'
               f'COMP_WORDS=({" ".join(repr(w) for w in words)}); COMP_CWORD={len(words) - 1}\n'
               f'COMP_LINE={line!r}; COMP_POINT={len(line)}\n'
               '_spihost; printf "%s\\n" "${COMPREPLY[@]}"\n')
    result = subprocess.run(["bash", "-c", program], capture_output=True, text=True, env=ENVIRONMENT,
                            cwd=os.path.dirname(script))
    return sorted(result.stdout.split())


def main():
    spihost, page, bash_script, zsh_script = (os.path.abspath(a) for a in sys.argv[1:5])
    problems = []
    helped = options_in_help(spihost)

    rendered = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], capture_output=True,
                              text=True, env=ENVIRONMENT)
    if rendered.returncode != 0 or rendered.stderr:
        problems.append(f"man -l: status {rendered.returncode}: {rendered.stderr.strip()}")
    shown = set(OPTION.findall(rendered.stdout))
    problems += [f"the manual page lacks {name}" for name in sorted(helped - shown)]

    every = complete(bash_script, ["spihost", "convert", "-"])
    problems += [f"bash offers convert no {name}" for name in sorted(helped - set(every))]
    cases = [
        (["spihost", "con"], ["convert"]),
        (["spihost", "convert", "--out"], ["--output", "--output-dir"]),
        (["spihost", "convert", "a.pac", "--format", ""], ["bmp", "png"]),
        (["spihost", "info", "--j"], []),  # --jobs and --json are convert's
        (["spihost", "--ti"], ["--timeout"]),
    ]
    for words, wanted in cases:
        offered = complete(bash_script, words)
        if offered != wanted:
            problems.append(f"bash after {words}: {offered}, not {wanted}")

    with open(zsh_script) as script:
        zsh_text = script.read()
    # Each option's entry starts with the names it excludes: '(-o --output)'.
    excluded = set(name for group in re.findall(r"'\(([^)]*)\)'", zsh_text) for name in group.split())
    problems += [f"the zsh completion lacks {name}" for name in sorted(helped - excluded)]
    syntax = subprocess.run(["zsh", "-n", zsh_script], capture_output=True, text=True)
    if syntax.returncode != 0:
        problems.append(f"zsh -n: {syntax.stderr.strip()}")

    print(f"{len(helped)} options in the help, in the manual page and both completions")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
