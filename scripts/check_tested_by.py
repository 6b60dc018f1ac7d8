#!/usr/bin/env python3
"""Lists every "Tested by" / "Tested through" pointer in the tracked C and C++
files that names a test file or folder that does not exist, and fails when
there is one. A path is read from the top of its program's tree
(apps/desktop/, zorvin/, packages/<name>/) or of the checkout; a bare file
name continues the folder of the path before it ("tests/a/x_test.cpp and
y_test.cpp")."""
import glob
import os
import re
import subprocess
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
os.chdir(root)
files = subprocess.run(["git", "ls-files", "*.c", "*.cc", "*.cpp", "*.h", "*.hpp"],
                       capture_output=True, text=True, check=True).stdout.split()

POINTER = re.compile(r"Tested (?:by|through)\b(.*?)(?:\.(?=\s|$)|$)", re.S)
NAME = re.compile(r"[A-Za-z0-9_*-][A-Za-z0-9_./*-]*\.(?:cpp|h|ts|tsx)\b|[A-Za-z0-9_-]+(?:/[A-Za-z0-9_-]+)*/tests\b")


def bases(path):
    parts = path.split("/")
    out = [""]
    if parts[0] == "apps" and len(parts) > 1:
        out.append("/".join(parts[:2]))
    if parts[0] in ("zorvin", "bench"):
        out.append(parts[0])
    if parts[0] == "packages" and len(parts) > 1:
        out.append("/".join(parts[:2]))
    out.append(os.path.dirname(path))
    return out


def found(candidate):
    return bool(glob.glob(candidate)) if "*" in candidate else os.path.exists(candidate)


bad = []
for f in files:
    try:
        text = open(f, encoding="utf-8").read()
    except (OSError, UnicodeDecodeError):
        continue
    for m in POINTER.finditer(text):
        # The pointer runs to the end of its sentence, over comment markers.
        sentence = re.sub(r"\n\s*//", " ", m.group(1))
        sentence = sentence.split("\n")[0]
        line = text.count("\n", 0, m.start()) + 1
        folder = None
        for name in NAME.findall(sentence):
            if "/" in name:
                hits = [os.path.join(b, name) for b in bases(f) if found(os.path.join(b, name))]
                if hits:
                    folder = os.path.dirname(hits[0])
                else:
                    bad.append(f"{f}:{line}: {name}")
            elif folder is None or not found(os.path.join(folder, name)):
                bad.append(f"{f}:{line}: {name}")

if bad:
    print("tested-by: these pointers name files that do not exist:", file=sys.stderr)
    print("\n".join(bad), file=sys.stderr)
    sys.exit(1)
print("tested-by: every pointer names an existing test")
