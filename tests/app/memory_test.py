#!/usr/bin/env python3
"""The real `quorvel` program under a limit on its address space, driven by a step script
(QUORVEL_STEPS): a build of photos among which one GIF decodes to 11000 x 11000 pixels and
another is cut short, and its export; a project whose print image takes 256 MB decoded, opened
from the command line and exported. Under every limit each ends in the status line, as done or
with "There is not enough memory to finish…", and the program ends normally: never a signal.

Usage: memory_test.py QUORVEL REPOSITORY
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from clitest import uniform_gif, write_project  # noqa: E402

NOT_ENOUGH = "There is not enough memory to finish."


def run(program, work, limit, steps, *arguments):
    """Runs the program under `limit` bytes of address space; (exit status, output, statuses)."""
    script = os.path.join(work, "steps")
    with open(script, "w") as f:
        f.write("timeout 120\nwait painted\n" + steps + "quit\n")
    for name in os.listdir(work):
        if name.startswith("status"):
            os.remove(os.path.join(work, name))
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORMTHEME"}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=runtime,
               QT_QPA_PLATFORM="offscreen", QUORVEL_STEPS=script)
    done = subprocess.run([program, "--new-instance", *arguments], env=env, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
    statuses = {}
    for name in sorted(os.listdir(work)):
        if name.startswith("status"):
            with open(os.path.join(work, name), encoding="utf-8") as f:
                statuses[name] = f.read().strip()
    return done.returncode, done.stdout, statuses


def main():
    program, repository = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory(prefix="quorvel-memory-") as work:
        inputs = os.path.join(work, "in")
        subprocess.run([os.path.join(repository, "scripts", "sample-inputs"), inputs], check=True)
        tiles = os.path.join(inputs, "tiles")
        with open(os.path.join(tiles, "huge.gif"), "wb") as f:
            f.write(uniform_gif(11000, 11000))
        with open(os.path.join(tiles, "cut.gif"), "wb") as f:
            f.write(uniform_gif(11000, 11000)[:40000])
        project = os.path.join(work, "large.qvrz")
        write_project(project, 8000, 8000)
        out = os.path.join(work, "out")
        os.mkdir(out)
        for limit in (768 << 20, 2048 << 20):
            what = "%d MB" % (limit >> 20)
            code, output, statuses = run(program, work, limit, f"""
main {inputs}/landscape.jpg
folder {tiles}
columns 30
inches 8
speed 0
create
wait idle
status {work}/status-1-built
answer {out}/built
export png
status {work}/status-2-exported
""")
            built = statuses.get("status-1-built", "")
            if built.startswith(NOT_ENOUGH):
                # Nothing to export: the step script ends there, with its own message.
                ok = code == 1 and "nothing to save" in output
            else:
                ok = (code == 0 and built.startswith("Ready to print")
                      and statuses.get("status-2-exported", "").startswith(("Saved", NOT_ENOUGH)))
            if not ok:
                failures.append("build under %s: exit %d, %r\n%s" % (what, code, statuses, output))

            code, output, statuses = run(program, work, limit, f"""
sleep 500
status {work}/status-3-opened
answer {out}/exported
export png
status {work}/status-4-exported
""", project)
            opened = statuses.get("status-3-opened", "")
            if opened.startswith(NOT_ENOUGH):
                ok = code == 1 and "nothing to save" in output
            else:
                ok = (code == 0 and opened.startswith("Opened large.qvrz")
                      and statuses.get("status-4-exported", "").startswith(("Saved", NOT_ENOUGH)))
            if not ok:
                failures.append("open under %s: exit %d, %r\n%s" % (what, code, statuses, output))
    if failures:
        sys.exit("\n".join(failures))
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
