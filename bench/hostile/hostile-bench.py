#!/usr/bin/env python3
"""Hostile pages through the filter: time and peak memory of each job, and how long a SIGTERM
takes to end one.

  hostile-bench.py [--build build] [--resolution 600] pages [files...]
  hostile-bench.py [--build build] [--trials 20] [--seed 1] cancel [files...]

Without files: the pages make-hostile.py writes (into a temporary folder), the fuzz inputs kept
in tests/Fuzz/fuzz-job and the PDFs of /usr/share/doc (cancel only). `pages` fails when a job
takes 10 s or more, 512 MB or more, or ends other than with its page printed (exit 0) or an
ERROR line and exit 206. `cancel` sends SIGTERM at a random moment of a random job and fails when
one takes a second or more to end after it."""
import argparse
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def environment(build):
    root = build / "root"
    env = {"KOLVA_ROOT": str(root), "LANG": "C", "PATH": "/usr/bin:/bin",
           "PPD": str(root / "Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd")}
    return env


def hostile_files(folder):
    subprocess.run([sys.executable, str(ROOT / "bench/hostile/make-hostile.py"), str(folder)],
                   check=True, stdout=subprocess.DEVNULL)
    files = sorted(Path(folder).glob("*.pdf"))
    files += sorted(p for p in (ROOT / "tests/Fuzz/fuzz-job").iterdir() if p.is_file())
    return files


def start(build, pdf, resolution):
    program = build / "Filter/pdftokqppage2"
    return subprocess.Popen([str(program), "1", "user", "title", "1",
                             "Resolution=%ddpi" % resolution, str(pdf)],
                            env=environment(build), stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, executable=str(program))


def wait(proc):
    """Waits for the job: exit status, peak memory in MB, standard error."""
    err = proc.stderr.read().decode("latin-1")
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage.ru_maxrss / 1024.0, err


def pages(args, files):
    bad = 0
    print("%-44s %8s %9s %5s  %s" % ("file", "seconds", "peak MB", "exit", "outcome"))
    for pdf in files:
        began = time.monotonic()
        proc = start(args.build, pdf, args.resolution)
        status, peak, err = wait(proc)
        seconds = time.monotonic() - began
        warned = "WARNING:" in err
        if status == 0:
            outcome = "printed" + (" (WARNING)" if warned else "")
        elif status == 206 and "ERROR:" in err:
            outcome = "ERROR and 206"
        else:
            outcome = "FAULT: exit %d" % status
        ok = seconds < 10 and peak < 512 and not outcome.startswith("FAULT")
        bad += not ok
        print("%-44s %8.2f %9.1f %5d  %s%s" % (pdf.name[:44], seconds, peak, status, outcome,
                                               "" if ok else "   <-- over the bound"))
    return bad


def cancel(args, files):
    rng = random.Random(args.seed)
    bad = 0
    worst = 0.0
    print("%-44s %5s %10s %10s %5s" % ("file", "dpi", "signal at", "ended in", "exit"))
    for _ in range(args.trials):
        pdf = rng.choice(files)
        resolution = rng.choice([300, 600, 1200])
        delay = rng.uniform(0.05, 3.0)
        proc = start(args.build, pdf, resolution)
        time.sleep(delay)
        sent = time.monotonic()
        pid, _, _ = os.wait4(proc.pid, os.WNOHANG)
        if pid == 0:
            proc.send_signal(signal.SIGTERM)
            status, _, _ = wait(proc)
            took = time.monotonic() - sent
            worst = max(worst, took)
            bad += took >= 1.0
            print("%-44s %5d %9.2fs %9.3fs %5d%s" % (pdf.name[:44], resolution, delay, took,
                                                     status, "" if took < 1.0 else "  <-- late"))
        else:
            proc.returncode = 0
            print("%-44s %5d %9.2fs %10s" % (pdf.name[:44], resolution, delay, "ended before"))
    print("slowest end after the signal: %.3f s" % worst)
    return bad


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["pages", "cancel"])
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    parser.add_argument("--resolution", type=int, default=600)
    parser.add_argument("--trials", type=int, default=20)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("files", nargs="*", type=Path)
    args = parser.parse_args()
    args.build = args.build.resolve()
    with tempfile.TemporaryDirectory(prefix="kv-hostile-") as folder:
        files = args.files or hostile_files(folder)
        if args.mode == "cancel" and not args.files:
            files += sorted(Path("/usr/share/doc").rglob("*.pdf"))
        bad = pages(args, files) if args.mode == "pages" else cancel(args, files)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
