#!/usr/bin/env python3
"""The real program's start with a catalogue of N published files, headless or with its window.

  program_start.py PROGRAM LOAD_FOLDER N headless|window

Copies PROGRAM into LOAD_FOLDER (a folder publish_bench make-load and one load run have
prepared), starts it there (--headless, or the window on Qt's offscreen platform), and prints
on one line: the seconds from the start until the last file answers over HTTP, the program's
resident bytes then, and the resident bytes per file. Ends the program with --exit.
"""
import configparser, os, shutil, socket, subprocess, sys, tempfile, time, urllib.request

program, folder, count, mode = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
binary = os.path.join(folder, "zrim-source-server")
shutil.copy(program, binary)
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
env["TMPDIR"] = tempfile.mkdtemp(prefix="program-start-")
args = ["--headless"] if mode == "headless" else ["-platform", "offscreen"]


def command(*words):
    # With the window's platform too: a program built before the headless start needed it.
    platform = [] if mode == "headless" else ["-platform", "offscreen"]
    return subprocess.run([binary, *platform, *words], env=env, cwd=folder, capture_output=True, text=True,
                          timeout=30)


def resident(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    return 0


start = time.monotonic()
log = open(os.path.join(env["TMPDIR"], "program.log"), "w+")
run = subprocess.Popen([binary, *args], env=env, cwd=folder, stdout=log, stderr=subprocess.STDOUT)
try:
    # No command before the program has claimed its instance: a command launched first would
    # take the instance lock itself, and the start would hand its command line to it and end.
    config = configparser.ConfigParser()
    config.read(os.path.join(folder, "config.ini"))
    port = int(config["General"]["httpport"])
    while time.monotonic() - start < 60:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.01)
    last = None
    while time.monotonic() - start < 120:
        status = command("--status").stdout
        if f"published files: {count}\n" in status + "\n":
            last = command("--links").stdout.split()[-1]
            break
        time.sleep(0.05)
    if last is None:
        log.seek(0)
        sys.exit("not every file was published; the program's last lines:\n" + "".join(log.readlines()[-15:]))
    while True:
        try:
            with urllib.request.urlopen(last, timeout=5) as answer:
                if answer.status == 200:
                    break
        except OSError:
            time.sleep(0.01)
    served = time.monotonic() - start
    rss = resident(run.pid)
    print(f"{served:.3f} {rss} {rss // count}")
finally:
    command("--exit")
    run.wait(timeout=180)
