#!/usr/bin/env python3
"""scripts/unity_batches.py on tests/unity_sample: sources whose file-local
names meet go into different batches, a file-local name that a header
declares keeps its source alone, and no batch is larger than asked."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(ROOT, "tests", "unity_sample", "src", "feed")
SOURCES = ["alpha.cpp", "beta.cpp", "delta.cpp", "epsilon.cpp", "gamma.cpp"]


def batches(size):
    """{source name: batch name} for the sample as one program."""
    with tempfile.TemporaryDirectory() as tmp:
        listing = os.path.join(tmp, "sources.txt")
        out = os.path.join(tmp, "batches.txt")
        with open(listing, "w") as f:
            for s in SOURCES:
                f.write(f"feed_tests\t{os.path.join(SAMPLE, s)}\n")
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "unity_batches.py"),
                        listing, out, str(size)], check=True)
        rows = [line.rstrip("\n").split("\t") for line in open(out) if line.strip()]
    return {os.path.basename(path): batch for path, batch in rows}


class UnityBatches(unittest.TestCase):
    def test_clashing_sources_are_apart(self):
        b = batches(8)
        # alpha and beta both have whyShape; alpha's unnamed parseSide and
        # delta's static one meet too.
        self.assertNotEqual(b["alpha.cpp"], b["beta.cpp"])
        self.assertNotEqual(b["alpha.cpp"], b["delta.cpp"])
        # epsilon shares nothing with alpha: same batch, the first one open.
        self.assertEqual(b["epsilon.cpp"], b["alpha.cpp"])
        # beta and delta share nothing either.
        self.assertEqual(b["beta.cpp"], b["delta.cpp"])

    def test_local_name_that_a_header_declares_stays_alone(self):
        # gamma's own nowMs would be ambiguous beside clock.h's in a batch.
        self.assertNotIn("gamma.cpp", batches(8))

    def test_batch_size_holds(self):
        b = batches(2)
        sizes = {}
        for batch in b.values():
            sizes[batch] = sizes.get(batch, 0) + 1
        self.assertTrue(all(n <= 2 for n in sizes.values()), sizes)
        self.assertEqual(batches(1), {})


if __name__ == "__main__":
    unittest.main()
