#!/usr/bin/env python3
"""The include check on small trees: a clean tree passes, planted wrong
includes fail with the file, the line and the library named."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # leave no cache in the source tree
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import check_includes  # noqa: E402

# Three layers: low at the bottom, mid on low (PUBLIC), top on mid, and a
# side library that mid links PRIVATE, so that top does not see it.
FILES = {
    "low/Low.h": "#pragma once\n",
    "low/Low.cpp": '#include "low/Low.h"\n',
    "side/Side.h": "#pragma once\n",
    "side/Side.cpp": '#include "side/Side.h"\n',
    "mid/Mid.h": '#pragma once\n#include "low/Low.h"\n',
    "mid/Mid.cpp": '#include "mid/Mid.h"\n#include "side/Side.h"\n#include <vector>\n',
    "top/Top.cpp": '#include "mid/Mid.h"\n#include "low/Low.h"\n#include "vtkThirdParty.h"\n',
    "tests/mid/Helper.h": "#pragma once\n",
    "tests/mid/MidTest.cpp": '#include "mid/Mid.h"\n#include "Helper.h"\n',
}

TABLE = [
    # name, type, source folder, sources, links, interface links, headers of
    ("low", "STATIC_LIBRARY", "low", "Low.cpp", "", "", ""),
    ("side", "STATIC_LIBRARY", "side", "Side.cpp", "", "", ""),
    ("mid", "STATIC_LIBRARY", "mid", "Mid.cpp", "low;side", "low;$<LINK_ONLY:side>", ""),
    ("top", "EXECUTABLE", "top", "Top.cpp", "mid", "", ""),
    ("mid_tests", "EXECUTABLE", "tests/mid", "MidTest.cpp", "mid", "", ""),
]


class IncludeCheck(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name
        for path, text in FILES.items():
            self.write(path, text)

    def tearDown(self):
        self.folder.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as file:
            file.write(text)

    def run_check(self, table=TABLE):
        lines = []
        for name, kind, folder, sources, links, interface, headers_of in table:
            absolute = os.path.join(self.root, folder)
            lines.append("\t".join([name, kind, absolute, sources, links, interface, headers_of]))
        table_path = os.path.join(self.root, "include_table.tsv")
        with open(table_path, "w", encoding="utf-8") as file:
            file.write("\n".join(lines) + "\n")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_includes.main(["check_includes.py", table_path, self.root])
        return code, out.getvalue()

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.assertIn("0 wrong includes", out)

    def test_planted_wrong_includes_fail(self):
        cases = [
            # (file, text, expected report line)
            ("low/Low.cpp", '#include "low/Low.h"\n#include "mid/Mid.h"\n',
             'low/Low.cpp:2: includes "mid/Mid.h" of mid, which low does not link'),
            # A header is checked against the library that owns it.
            ("low/Low.h", '#pragma once\n#include "top/Top.h"\n',
             'low/Low.h:2: includes "top/Top.h" of top, which low does not link'),
            # A PRIVATE link of a library is not passed on to its users.
            ("top/Top.cpp", '#include "mid/Mid.h"\n#include "side/Side.h"\n',
             'top/Top.cpp:2: includes "side/Side.h" of side, which top does not link'),
            # Test helpers stay with the tests.
            ("mid/Mid.cpp", '#include "tests/mid/Helper.h"\n',
             'mid/Mid.cpp:1: includes "tests/mid/Helper.h", a test or benchmark header'),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                original = FILES[path]
                self.write("top/Top.h", "#pragma once\n")
                self.write(path, text)
                code, out = self.run_check()
                self.write(path, original)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out.splitlines())
                self.assertIn("1 wrong includes", out)

    def test_headers_used_without_linking_are_declared(self):
        self.write("tests/mid/Plugin.cpp", '#include "low/Low.h"\n')
        plugin = ("plugin", "MODULE_LIBRARY", "tests/mid", "Plugin.cpp", "", "", "")
        code, out = self.run_check(TABLE + [plugin])
        self.assertEqual(code, 1, out)
        self.assertIn('tests/mid/Plugin.cpp:1: includes "low/Low.h" of low, which plugin does not link', out)
        declared = plugin[:6] + ("low",)
        code, out = self.run_check(TABLE + [declared])
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
