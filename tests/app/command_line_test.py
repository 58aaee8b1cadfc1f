#!/usr/bin/env python3
"""The command lines of both programs, without any display: version, help, unknown options,
missing and unexpected values, the end of the options, and the desktop program started with no
display to show windows on. Every row is the exit status and what the program prints.

Usage: command_line_test.py QUORVEL QUORVEL_CLI
"""
import os
import re
import subprocess
import sys

VERSION = r"^{} \S+ \(build \S+\)\n$"

# program, arguments, exit status, the stream that must match, its pattern (re.search)
TABLE = [
    ("quorvel", ["--version"], 0, "out", VERSION.format("quorvel")),
    ("quorvel-cli", ["--version"], 0, "out", VERSION.format("quorvel-cli")),
    ("quorvel", ["--help"], 0, "out", r"^Usage: quorvel \[--new-instance\] \[FILE\.\.\.\]\n"),
    ("quorvel", ["-h", "--bogus"], 0, "out", r"^Usage: quorvel "),
    ("quorvel-cli", ["--help"], 0, "out", r"^Usage: quorvel-cli make "),
    ("quorvel-cli", ["make", "--help"], 0, "out", r"^Usage: quorvel-cli make "),
    ("quorvel", ["--bogus"], 2, "err", r"^quorvel: unknown option --bogus\nUsage: quorvel "),
    ("quorvel", ["-bogus=1", "a.qvrz"], 2, "err", r"^quorvel: unknown option -bogus=1\n"),
    ("quorvel", ["--new-instance=yes"], 2, "err",
     r"^quorvel: unexpected value after '--new-instance'\n"),
    ("quorvel", ["-platform"], 2, "err", r"^quorvel: missing value after '-platform'\n"),
    ("quorvel-cli", ["--bogus"], 2, "err", r"^quorvel-cli: unknown command '--bogus'\n"),
    ("quorvel-cli", ["make", "a.jpg", "tiles", "--bogus"], 2, "err",
     r"^quorvel-cli: unknown option --bogus\nTry 'quorvel-cli --help'"),
    ("quorvel-cli", ["make", "a.jpg", "tiles", "--png"], 2, "err",
     r"^quorvel-cli: --png needs a value\n"),
    ("quorvel-cli", ["make", "a.jpg", "tiles", "--quiet=1", "--png", "x.png"], 2, "err",
     r"^quorvel-cli: --quiet takes no value\n"),
    ("quorvel-cli", ["make", "a.jpg", "tiles", "--col", "50", "--png", "x.png"], 2, "err",
     r"^quorvel-cli: unknown option --col\n"),
    ("quorvel-cli", ["export", "p.qvrz", "--pdf"], 2, "err",
     r"^quorvel-cli: --pdf needs a file name\n"),
    ("quorvel-cli", ["info", "-x"], 2, "err", r"^quorvel-cli: unknown option '-x' for info\n"),
    # Valid lines of the desktop program that need a display: one sentence and status 1.
    ("quorvel", [], 1, "err", r"^quorvel: there is no display to show windows on "
     r"\(neither DISPLAY nor WAYLAND_DISPLAY is set\)\.\n$"),
    ("quorvel", ["--new-instance", "--", "--bogus"], 1, "err", r"^quorvel: there is no display "),
]


def main():
    programs = {"quorvel": sys.argv[1], "quorvel-cli": sys.argv[2]}
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    failures = []
    for program, arguments, status, stream, pattern in TABLE:
        done = subprocess.run([programs[program], *arguments], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
        text = done.stdout if stream == "out" else done.stderr
        if done.returncode != status or not re.search(pattern, text):
            failures.append("%s %s: status %d (expected %d)\nstdout: %r\nstderr: %r" % (
                program, " ".join(arguments), done.returncode, status, done.stdout, done.stderr))
    for failure in failures:
        print("FAIL:", failure)
    print("%d of %d command lines as expected" % (len(TABLE) - len(failures), len(TABLE)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
