#!/usr/bin/env python3
"""Imports a document through orvek-headless while another process keeps
swapping it for a link to a FIFO or to /dev/zero, and counts what each
import did.

    python3 bench/documents/swap_race.py BUILD/apps/desktop/orvek-headless \
        --pdf some.pdf --docx some.docx [--imports 200] [--wait 5] [--ocr]

For every kind (txt, pdf, docx) and every swap (fifo, zero), one
orvek-headless runs under a 2 GiB address-space limit and is asked to import
the path `--imports` times while the swapper flips it. Each answer is
counted by its outcome: "ok", the error code, "hang" (no answer within
--wait seconds; the FIFO is then opened for writing once so that a reader
blocked on it goes on) or "died" (the process ended). After the imports a
validate_document_path call on a plain file shows whether the next command
is still answered. Recognition is off unless --ocr is given (a PDF then
takes the import's recognition path). Prints one line per run and exits 0.
"""

import argparse
import json
import os
import random
import resource
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def swapper(path, master, target, stop):
    """Flips `path` between a hard link of `master` and a link to `target`."""
    link_tmp = path + ".link"
    file_tmp = path + ".file"
    rng = random.Random(7)
    while not stop.is_set():
        for tmp in (link_tmp, file_tmp):
            try:
                os.unlink(tmp)
            except FileNotFoundError:
                pass
        os.symlink(target, link_tmp)
        os.rename(link_tmp, path)
        time.sleep(rng.random() * 0.0003)
        os.link(master, file_tmp)
        os.rename(file_tmp, path)
        time.sleep(rng.random() * 0.001)


class Headless:
    def __init__(self, binary, env):
        def limit():
            two_gib = 2 << 30
            resource.setrlimit(resource.RLIMIT_AS, (two_gib, two_gib))

        self.proc = subprocess.Popen(
            [binary],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            env=env,
            preexec_fn=limit,
        )
        self.buffer = b""

    def call(self, ident, command, args, wait):
        """The answer for `ident`, None after `wait` seconds, "died" once the process ended."""
        line = json.dumps({"id": ident, "command": command, "args": args}) + "\n"
        try:
            self.proc.stdin.write(line.encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            return "died"
        deadline = time.monotonic() + wait
        while True:
            while b"\n" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\n", 1)
                try:
                    answer = json.loads(raw)
                except ValueError:
                    continue
                if answer.get("id") == ident:
                    return answer
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
                if not chunk:
                    return "died"
                self.buffer += chunk

    def end(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def outcome(answer):
    if answer is None:
        return "hang"
    if answer == "died":
        return "died"
    if answer.get("ok"):
        return "ok"
    error = answer.get("error")
    if isinstance(error, dict):
        return error.get("error", "error")
    return repr(str(error)[:40])


def unjam(fifo):
    try:
        fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        os.close(fd)
    except OSError:
        pass


def run(binary, kind, source, swap, opts, scratch):
    imports, wait = opts.imports, opts.wait
    home = os.path.join(scratch, f"home-{kind}-{swap}")
    user = os.path.join(home, "user")
    os.makedirs(user)
    env = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env[name] = home
    env["ORVEK_USER_CONFIG_DIR"] = user
    if not opts.ocr:
        env["ORVEK__OCR__ENABLED"] = "false"
    master = os.path.join(scratch, f"master-{kind}-{swap}.{kind}")
    shutil.copyfile(source, master)
    path = os.path.join(scratch, f"import-{kind}-{swap}.{kind}")
    os.link(master, path)
    fifo = os.path.join(scratch, f"fifo-{kind}-{swap}")
    os.mkfifo(fifo)
    target = fifo if swap == "fifo" else "/dev/zero"

    headless = Headless(binary, env)
    stop = threading.Event()
    flipper = threading.Thread(target=swapper, args=(path, master, target, stop), daemon=True)
    flipper.start()
    counts = {}
    started = time.monotonic()
    for i in range(imports):
        answer = headless.call(f"i{i}", "extract_document", {"path": path}, wait)
        result = outcome(answer)
        counts[result] = counts.get(result, 0) + 1
        if result == "hang":
            unjam(fifo)
            answer = headless.call(f"i{i}", "extract_document", {"path": path}, wait)
            if answer is None or answer == "died":
                counts["never answered"] = counts.get("never answered", 0) + 1
                break
        if result == "died":
            break
    elapsed = time.monotonic() - started
    stop.set()
    flipper.join()
    after = outcome(headless.call("next", "validate_document_path", {"path": master}, wait))
    headless.end()
    summary = ", ".join(f"{k} {v}" for k, v in sorted(counts.items()))
    print(f"{kind:4} {swap:4} {elapsed:7.1f} s  {summary}; next command: {after}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("headless")
    parser.add_argument("--pdf", required=True)
    parser.add_argument("--docx", required=True)
    parser.add_argument("--imports", type=int, default=200)
    parser.add_argument("--wait", type=float, default=5.0)
    parser.add_argument("--ocr", action="store_true")
    opts = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="orvek-swap-race-")
    try:
        txt = os.path.join(scratch, "source.txt")
        with open(txt, "w", encoding="utf-8") as out:
            out.write("رقم الهوية 1012345678 للعميل محمد\n" * 200)
        for kind, source in (("txt", txt), ("pdf", opts.pdf), ("docx", opts.docx)):
            for swap in ("fifo", "zero"):
                run(opts.headless, kind, source, swap, opts, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
