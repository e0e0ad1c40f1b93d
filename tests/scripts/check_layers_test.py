#!/usr/bin/env python3
"""Test of scripts/check_layers.py: a small tree that breaks each rule once, and a
tree that keeps them all."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import check_layers  # noqa: E402


def make_tree(root, files):
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write("#pragma once\n#include <vector>\n")
            for inc in includes:
                f.write('#include "%s"\n' % inc)


# Files every tree holds, so that each include names an existing header.
BASE = {
    "common/CRC.h": [],
    "platform/text/Text.h": [],
    "platform/os/File.h": ["platform/text/Text.h", "common/CRC.h"],
    "platform/db/Data.h": ["platform/os/File.h"],
    "qrd/foundation/QRDA.h": ["common/CRC.h", "platform/db/Data.h"],
    "qrd/crypto/ciphers/QRDB.h": ["qrd/foundation/QRDA.h"],
    "qrd/storage/pages/QRDC.h": ["qrd/crypto/ciphers/QRDB.h"],
    "qr4/foundation/QR4A.h": [],
    "qrd/client/QRDNet.h": ["qrd/storage/pages/QRDC.h"],
    "qrd/server/QRDServ.h": ["qrd/client/QRDNet.h"],
    "qr4/crypto/streams/QR4S.h": ["qr4/foundation/QR4A.h"],
    "converter/Conv.cpp": ["qrd/storage/pages/QRDC.h", "qr4/crypto/streams/QR4S.h"],
    "tests/qrd/storage/pages/QRDC_test.cpp": ["qrd/storage/pages/QRDC.h", "tests/common/Support.h"],
    "tests/common/Support.h": ["common/CRC.h"],
    "bench/qrd/bench_x.cpp": ["qrd/storage/pages/QRDC.h"],
    "bench/qrd/BenchData.h": ["qrd/storage/pages/QRDC.h"],
    "scripts/tool.cpp": ["anything/at/all.h"],
}

# One broken rule a line: the file, what it includes, and a word of the reason.
BROKEN = [
    ("qrd/foundation/Up.cpp", "qrd/crypto/ciphers/QRDB.h", "higher layer"),
    ("qrd/crypto/ciphers/Other.cpp", "qr4/foundation/QR4A.h", "other engine"),
    ("common/Bad.cpp", "platform/os/File.h", "common/"),
    ("common/Bad2.cpp", "qrd/foundation/QRDA.h", "common/"),
    ("platform/os/Bad.cpp", "qrd/foundation/QRDA.h", "platform/"),
    ("platform/text/Bad.cpp", "platform/db/Data.h", "higher platform"),
    ("qr4/foundation/Conv.cpp", "converter/Conv.cpp", "converter"),
    ("tests/qrd/foundation/QRDA_test.cpp", "qrd/storage/pages/QRDC.h", "higher layer"),
    ("tests/qr4/foundation/Both_test.cpp", "qrd/foundation/QRDA.h", "other engine"),
    ("bench/qr4/bench_y.cpp", "qrd/foundation/QRDA.h", "other engine"),
    ("qrd/unknownlayer/X.cpp", "qrd/foundation/QRDA.h", "known layer"),
    ("qrd/client/Up.cpp", "qrd/server/QRDServ.h", "higher layer"),
    # A layer's file including a header right in the engine's bench folder (the whole engine).
    ("bench/qrd/client/bench_z.cpp", "bench/qrd/BenchData.h", "higher layer"),
    ("converter/Net.cpp", "qrd/client/QRDNet.h", "client or the server"),
    ("qr4/foundation/Serv.cpp", "qrd/server/QRDServ.h", "other engine"),
]


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, BASE)
            self.assertEqual(check_layers.scan(root), [])
            done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout)

    def test_each_broken_rule_is_named(self):
        with tempfile.TemporaryDirectory() as root:
            tree = dict(BASE)
            for path, include, _ in BROKEN:
                tree[path] = [include]
            make_tree(root, tree)
            problems = check_layers.scan(root)
            for path, include, word in BROKEN:
                hits = [p for p in problems if p.startswith(path + ":") and include in p]
                self.assertEqual(len(hits), 1, "%s -> %s not reported once: %s" % (path, include, problems))
                self.assertIn(word, hits[0])
            self.assertEqual(len(problems), len(BROKEN), problems)
            done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(len(done.stdout.splitlines()), len(BROKEN))

    def test_a_relative_include_counts_by_the_folder_it_names(self):
        with tempfile.TemporaryDirectory() as root:
            tree = dict(BASE)
            tree["qrd/foundation/Rel.cpp"] = ["../crypto/ciphers/QRDB.h"]
            tree["qrd/crypto/ciphers/Same.cpp"] = ["QRDB.h"]
            make_tree(root, tree)
            problems = check_layers.scan(root)
            self.assertEqual(len(problems), 1, problems)
            self.assertIn("qrd/foundation/Rel.cpp", problems[0])


if __name__ == "__main__":
    unittest.main()
