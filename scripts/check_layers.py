#!/usr/bin/env python3
"""Layering check: every quoted #include must point at a layer the including
file may use.

Each engine is a stack of layer folders, lowest first (LAYERS). A file may
include headers of its own engine's layers at or below its own, of common/
and of platform/; never a higher layer, never the other engine. common/
includes only common/; platform/ includes no engine and only its own lower
parts. Only converter/ may use both engines, and never the client or the
server. Files under tests/ and bench/
count as files of the folder they mirror (tests/qrd/crypto/streams/x.cpp is
a file of qrd/crypto/streams); bench/qrd and bench/qr4 count as the whole
engine.

Usage: check_layers.py [ROOT]   (exit status 1 and one line per violation)
"""
import os
import re
import sys

# One line a layer; a new layer is one more entry.
LAYERS = [
    "foundation",
    "crypto/ciphers",
    "crypto/streams",
    "storage/pages",
    "core/base",
    "storage/tables",
    "core/local",
    "expressions",
    "components",
    "query",
    "client",
    "server",
]
# The layers the converter never uses: it works on database files only.
NETWORK_LAYERS = ("client", "server")
ENGINES = ["qrd", "qr4"]
# Below both engines, lowest first.
PLATFORM = ["platform/text", "platform/os", "platform/db"]

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
MIRRORS = ("tests/", "bench/")


def classify(path):
    """The (kind, engine, rank) of a repository path, or None for a path
    outside the layered folders (scripts, build files, ...)."""
    for mirror in MIRRORS:
        if path.startswith(mirror):
            path = path[len(mirror):]
            break
    if path.startswith("common/"):
        return ("common", None, 0)
    for rank, folder in enumerate(PLATFORM):
        if path.startswith(folder + "/"):
            return ("platform", None, rank)
    if path.startswith("converter/"):
        return ("converter", None, 0)
    for engine in ENGINES:
        if not path.startswith(engine + "/"):
            continue
        rest = path[len(engine) + 1:]
        for rank, folder in enumerate(LAYERS):
            if rest.startswith(folder + "/"):
                return ("engine", engine, rank)
        # A file right in the engine's folder (bench/qrd/x.cpp): the whole engine.
        if "/" not in rest:
            return ("engine", engine, len(LAYERS))
        return ("unknown", engine, None)
    return None


def violation(src, dst):
    """Why src may not include dst, or None when it may."""
    s, d = classify(src), classify(dst)
    if s is None or d is None:
        return None
    skind, seng, srank = s
    dkind, deng, drank = d
    if dkind == "unknown" or skind == "unknown":
        return "not in a known layer folder"
    if skind == "converter":
        if dkind == "engine" and drank is not None and drank < len(LAYERS) and LAYERS[drank] in NETWORK_LAYERS:
            return "the converter never uses the client or the server"
        return None
    if skind == "common":
        return None if dkind == "common" else "common/ includes only common/"
    if skind == "platform":
        if dkind == "common":
            return None
        if dkind == "platform":
            return None if drank <= srank else "platform layer includes a higher platform layer"
        return "platform/ includes an engine or the converter"
    # An engine file.
    if dkind in ("common", "platform"):
        return None
    if dkind == "converter":
        return "an engine includes the converter"
    if deng != seng:
        return "includes the other engine"
    if drank > srank:
        return "includes a higher layer (%s above %s)" % (
            LAYERS[drank] if drank < len(LAYERS) else deng, LAYERS[srank] if srank < len(LAYERS) else seng)
    return None


def resolve(root, rel_folder, target):
    """The repository path an include names: relative to the including file's folder
    when such a file exists there (or the include climbs with ".."), else as written
    (the build searches the repository root)."""
    local = os.path.normpath(os.path.join(rel_folder, target)).replace(os.sep, "/")
    if target.startswith("..") or os.path.exists(os.path.join(root, local)):
        return local
    return target


def scan(root):
    problems = []
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and
                         not (rel_folder == "." and d == "build"))
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.normpath(os.path.join(rel_folder, name)).replace(os.sep, "/")
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                target = resolve(root, rel_folder, target)
                why = violation(path, target)
                if why:
                    problems.append("%s: #include \"%s\": %s" % (path, target, why))
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = scan(root)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
