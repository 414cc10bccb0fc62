#!/usr/bin/env python3
"""Drives dravel-json-probe as a process: exit codes, outputs, roads."""

import subprocess
import sys
import unittest

PROBE = None


def probe(*args, stdin=""):
    p = subprocess.run([PROBE, *args], input=stdin.encode(), capture_output=True, timeout=30)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class ProbeTest(unittest.TestCase):
    def test_reads_and_prints_value_tree(self):
        rc, out, _ = probe("R", "text", stdin='{"e":true,"d":[1],"c":null,"b":"s","a":7}')
        self.assertEqual(rc, 0)
        self.assertEqual(out, '{"a":7,"b":"s","c":null,"d":[1],"e":true}\n')

    def test_error_texts_by_road(self):
        cases = [
            ("R", "tree", "[1,\"s\",null,[],true,0]", "invalid length 6, expected fewer elements in array"),
            ("R", "buffered", "[1,\"s\",null,[],true,0]", "invalid length 6, expected 5 elements in sequence"),
            ("R", "text", "[1,\"s\",null,[],true,0]", "trailing characters at line 1 column 21"),
            ("Envelope", "tree", '{"kind":{"kind":"x"},"transaction":4294967296}',
             "invalid value: integer `4294967296`, expected u32"),
            ("Status", "tree", '{"kind":1}', "invalid type: integer `1`, expected variant identifier"),
        ]
        for type_name, road, text, expected in cases:
            with self.subTest(type=type_name, road=road):
                rc, out, _ = probe(type_name, road, stdin=text)
                self.assertEqual(rc, 1)
                self.assertEqual(out, expected + "\n")

    def test_usage_errors(self):
        self.assertEqual(probe("R")[0], 2)
        self.assertEqual(probe("R", "sideways")[0], 2)
        self.assertEqual(probe("NoSuchType", "tree")[0], 2)

    def test_list_names_generated_types(self):
        rc, out, _ = probe("--list")
        self.assertEqual(rc, 0)
        names = out.split()
        for name in ("R", "TakePatch", "Scope", "dravel_json_test::Command"):
            self.assertIn(name, names)

    def test_every_type_reads_back_its_default_value(self):
        rc, out, _ = probe("--list")
        self.assertEqual(rc, 0)
        # Short names can be shared by two units; the qualified ones cannot.
        names = [n for n in out.split() if "::" in n]
        self.assertEqual(probe("--sample", "NoSuchType")[0], 2)
        for name in names:
            rc, sample, err = probe("--sample", name)
            self.assertEqual(rc, 0, f"{name}: {err}")
            for road in ("tree", "text"):
                rc, back, _ = probe(name, road, stdin=sample)
                self.assertEqual((rc, back), (0, sample), f"{name} on the {road} road")


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
