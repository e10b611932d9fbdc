"""Runs the build machine's file readers (python3 with h5py and pandas,
h5dump) for the Windows tests under Wine. Wine starts a Linux program
detached from the Windows program that asks for it, so a test can neither
wait for it nor read its output; instead the test leaves a request in a
folder this server watches, and waits for the answer files.

A request <id>.argv (renamed to <id>.taken when the server takes it) holds
the arguments separated by NUL bytes (the first is the program's name; only
the readers below are run), with standard input in <id>.stdin if there is
any. Arguments that are Windows paths on a drive
(C:\\..., Z:/...) are turned into the Linux paths behind Wine's drives. The
answer is <id>.out and <id>.err, then <id>.code (the exit status) last, each
written beside and renamed into place.

usage: host_readers.py <folder> <wine prefix>
The server ends when the process that started it ends.
"""
import os
import shutil
import subprocess
import sys
import threading
import time

TIMEOUT_SECONDS = 300


def reader(name):
    # The distribution's python3 carries h5py and pandas even where a
    # version manager's python3 comes first in PATH.
    if name == "python3" and os.path.exists("/usr/bin/python3"):
        return "/usr/bin/python3"
    if name in ("python3", "h5dump"):
        return shutil.which(name)
    return None


def host_path(arg, prefix):
    if len(arg) >= 3 and arg[0].isalpha() and arg[1] == ":" and arg[2] in "\\/":
        drive = os.path.realpath(os.path.join(prefix, "dosdevices", arg[0].lower() + ":"))
        return os.path.join(drive, arg[3:].replace("\\", "/"))
    return arg


def put(path, data):
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)


def answer(folder, ident, prefix):
    base = os.path.join(folder, ident)
    try:
        run(base, prefix)
    except Exception as error:  # the test waiting for it fails with the reason, not a timeout
        put(base + ".out", b"")
        put(base + ".err", f"host readers' server: {error!r}\n".encode())
        put(base + ".code", b"125")


def run(base, prefix):
    with open(base + ".taken", "rb") as f:
        argv = [a.decode("utf-8", "surrogateescape") for a in f.read().split(b"\0")]
    stdin = b""
    if os.path.exists(base + ".stdin"):
        with open(base + ".stdin", "rb") as f:
            stdin = f.read()
    program = reader(argv[0])
    if program is None:
        code, out, err = 127, b"", f"{argv[0]}: not a reader this server runs\n".encode()
    else:
        try:
            done = subprocess.run([program] + [host_path(a, prefix) for a in argv[1:]], input=stdin,
                                  capture_output=True, timeout=TIMEOUT_SECONDS)
            code, out, err = done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired:
            code, out, err = 137, b"", f"{argv[0]} ran longer than {TIMEOUT_SECONDS} s\n".encode()
    put(base + ".out", out)
    put(base + ".err", err)
    put(base + ".code", str(code).encode())


def main():
    folder, prefix = sys.argv[1], sys.argv[2]
    parent = os.getppid()
    while os.getppid() == parent:
        for name in os.listdir(folder):
            if name.endswith(".argv"):
                # Renamed first, so that no later pass takes it again.
                base = os.path.join(folder, name[:-5])
                os.replace(base + ".argv", base + ".taken")
                threading.Thread(target=answer, args=(folder, name[:-5], prefix), daemon=True).start()
        time.sleep(0.01)


main()
