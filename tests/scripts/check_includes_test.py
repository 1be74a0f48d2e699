#!/usr/bin/env python3
"""The include check on small trees: a clean tree passes, planted wrong
includes, layer breaches, loops and a stale layer table fail with the file,
the line and the libraries named."""

import contextlib
import io
import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # leave no cache in the source tree
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import check_includes  # noqa: E402

# Three levels: low at the bottom, mid on low (PUBLIC), top on mid, and a
# side library that mid links PRIVATE, so that top does not see it. The layer
# table puts low into layer 1, side and mid into layer 2 and top into layer 3.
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
    "README.md": "# Fixture\n\nSome text.\n\n## Layers\n\nThe layers, lowest first.\n\n"
                 "| Layer | Name | Libraries |\n"
                 "| --- | --- | --- |\n"
                 "| 1 | base | `low` |\n"
                 "| 2 | middle | `side`, `mid` |\n"
                 "| 3 | top | `top` |\n"
                 "\n## Other\n\n| Not | The layers |\n",
}

TABLE = [
    # name, type, source folder, sources, links, interface links, headers of
    ("low", "STATIC_LIBRARY", "low", "Low.cpp", "", "", ""),
    ("side", "STATIC_LIBRARY", "side", "Side.cpp", "", "", ""),
    ("mid", "STATIC_LIBRARY", "mid", "Mid.cpp", "low;side", "low;$<LINK_ONLY:side>", ""),
    ("top", "EXECUTABLE", "top", "Top.cpp", "mid", "", ""),
    ("mid_tests", "EXECUTABLE", "tests/mid", "MidTest.cpp", "mid", "", ""),
    # Neither an interface-only library nor one built from generated sources in
    # the build folder (here with the source folder of mid) needs a layer, and
    # generated sources do not make their folder shared.
    ("warnings", "INTERFACE_LIBRARY", "", "", "", "", ""),
    ("mid_schema", "STATIC_LIBRARY", "mid", "../build/mid/Mid.pb.cc", "", "", ""),
    ("mid_proto", "STATIC_LIBRARY", "mid", "../build/mid/MidProto.pb.cc", "", "", ""),
]

# The layer table of the fixture: number, name, targets. Written below a
# comment line, so that layer N stands on line N + 1.
LAYERS = [(1, "base", ["low"]), (2, "middle", ["side", "mid"]), (3, "top", ["top"])]

SUMMARY = re.compile(r"^include check: \d+ files, (.*)$", re.M)


def layers_text(layers=LAYERS):
    rows = ["# layer, name, targets"]
    rows += [f"{number}\t{name}\t{' '.join(names)}" for number, name, names in layers]
    return "\n".join(rows) + "\n"


def with_layers(**added):
    """LAYERS with more targets: with_layers(base=["x"])."""
    return [(number, name, names + added.get(name, [])) for number, name, names in LAYERS]


def findings(out):
    """The counts of the summary line: {"wrong includes": 0, ...}."""
    match = SUMMARY.search(out)
    return {kind: int(count) for count, kind in re.findall(r"(\d+) ([a-z ]+)", match.group(1))}


def with_rows(*rows):
    """TABLE with the rows of the same name replaced and the others added."""
    names = {row[0] for row in rows}
    return [row for row in TABLE if row[0] not in names] + list(rows)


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

    def fresh_tree(self, changes):
        shutil.rmtree(self.root)
        os.mkdir(self.root)
        for path, text in {**FILES, **changes}.items():
            self.write(path, text)

    def run_check(self, table=TABLE, layers=LAYERS, options=(), layer_argument=True):
        self.write("layers.tsv", layers_text(layers))
        lines = []
        for name, kind, folder, sources, links, interface, headers_of in table:
            absolute = os.path.join(self.root, folder)
            lines.append("\t".join([name, kind, absolute, sources, links, interface, headers_of]))
        table_path = os.path.join(self.root, "include_table.tsv")
        with open(table_path, "w", encoding="utf-8") as file:
            file.write("\n".join(lines) + "\n")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            arguments = [table_path, self.root] + ([os.path.join(self.root, "layers.tsv")] if layer_argument else [])
            code = check_includes.main(["check_includes.py", *options, *arguments])
        return code, out.getvalue()

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.assertIn("0 wrong includes", out)
        self.assertEqual(set(findings(out).values()), {0}, out)
        self.assertIn("README.md: 0 layer rows out of step", out.splitlines())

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

    def test_planted_layer_and_loop_faults_fail(self):
        no_findings = {"wrong includes": 0, "upward includes": 0, "shared folders": 0,
                       "mixed folders": 0, "library loops": 0, "layer table errors": 0}
        cases = [
            # (what, files, table, layers, findings, expected report lines)
            ("two libraries in one folder, the lower including the higher",
             {"exp/Low.cpp": '#include "exp/High.h"\n', "exp/High.h": "#pragma once\n",
              "exp/High.cpp": '#include "exp/High.h"\n'},
             with_rows(("explow", "STATIC_LIBRARY", "exp", "Low.cpp", "exphigh", "exphigh", ""),
                       ("exphigh", "STATIC_LIBRARY", "exp", "High.cpp", "", "", "")),
             with_layers(base=["explow"], top=["exphigh"]),
             {"upward includes": 1, "shared folders": 1, "mixed folders": 1},
             ["folder exp holds sources of more than one library: exphigh, explow",
              "top-level folder exp holds libraries of more than one layer: "
              "explow (layer 1 base), exphigh (layer 3 top)",
              'exp/Low.cpp:1: includes "exp/High.h" of exphigh (layer 3 top), '
              "a higher layer than explow (layer 1 base)"]),
            ("a header shared by two libraries, held to the lower one",
             {"exp/Low.cpp": '#include "exp/Common.h"\n', "exp/High.cpp": '#include "exp/Common.h"\n',
              "exp/Common.h": '#pragma once\n#include "mid/Mid.h"\n'},
             with_rows(("explow", "STATIC_LIBRARY", "exp", "Low.cpp", "mid", "mid", ""),
                       ("exphigh", "STATIC_LIBRARY", "exp", "High.cpp", "mid", "mid", "")),
             with_layers(base=["explow"], top=["exphigh"]),
             {"upward includes": 1, "shared folders": 1, "mixed folders": 1},
             ["folder exp holds sources of more than one library: exphigh, explow",
              'exp/Common.h:2: includes "mid/Mid.h" of mid (layer 2 middle), '
              "a higher layer than exphigh / explow (layer 1 base)"]),
            ("one top-level folder holding libraries of two layers in module folders",
             {"exp/low/L.cpp": "", "exp/high/H.cpp": ""},
             with_rows(("explow", "STATIC_LIBRARY", "exp/low", "L.cpp", "", "", ""),
                       ("exphigh", "STATIC_LIBRARY", "exp/high", "H.cpp", "", "", "")),
             with_layers(base=["explow"], top=["exphigh"]),
             {"mixed folders": 1},
             ["top-level folder exp holds libraries of more than one layer: "
              "explow (layer 1 base), exphigh (layer 3 top)"]),
            ("an upward include of a library that the target links",
             {"low/Low.cpp": '#include "low/Low.h"\n#include "side/Side.h"\n'},
             with_rows(("low", "STATIC_LIBRARY", "low", "Low.cpp", "side", "side", "")),
             LAYERS,
             {"upward includes": 1},
             ['low/Low.cpp:2: includes "side/Side.h" of side (layer 2 middle), '
              "a higher layer than low (layer 1 base)"]),
            ("two libraries of one layer that link and include each other",
             {"side/Side.cpp": '#include "side/Side.h"\n#include "mid/Mid.h"\n'},
             with_rows(("side", "STATIC_LIBRARY", "side", "Side.cpp", "mid", "mid", "")),
             LAYERS,
             {"library loops": 1},
             ["include loop between libraries: mid -> side -> mid",
              '  mid -> side: mid/Mid.cpp:2 includes "side/Side.h"',
              '  side -> mid: side/Side.cpp:2 includes "mid/Mid.h"']),
            ("a library without a layer",
             {}, TABLE, [(1, "base", ["low"]), (2, "middle", ["mid"]), (3, "top", ["top"])],
             {"layer table errors": 1},
             ["layers.tsv: side has no layer"]),
            ("a name that is no target",
             {}, TABLE, with_layers(middle=["ghost"]),
             {"layer table errors": 1},
             ["layers.tsv:3: ghost names no target"]),
            ("a target in two layers",
             {}, TABLE, with_layers(top=["low"]),
             {"layer table errors": 1},
             ["layers.tsv:4: low is already in layer 1 base"]),
            ("a test target given a layer",
             {}, TABLE, with_layers(top=["mid_tests"]),
             {"layer table errors": 1},
             ["layers.tsv:4: mid_tests is a test or benchmark target, which has no layer"]),
            ("a README row that differs from the layer table",
             {"README.md": FILES["README.md"].replace("`side`, `mid`", "`mid`, `side`")},
             TABLE, LAYERS, {},
             ['README.md:12: layer row "| 2 | middle | `mid`, `side` |" should read '
              '"| 2 | middle | `side`, `mid` |" as in layers.tsv',
              "README.md: 1 layer rows out of step"]),
            ("a README table that lacks a layer",
             {"README.md": FILES["README.md"].replace("| 3 | top | `top` |\n", "")},
             TABLE, LAYERS, {},
             ['README.md:13: the layer table lacks "| 3 | top | `top` |" of layers.tsv']),
        ]
        for what, files, table, layers, counts, expected in cases:
            with self.subTest(what):
                self.fresh_tree(files)
                code, out = self.run_check(table, layers)
                self.assertEqual(code, 1, out)
                for line in expected:
                    self.assertIn(line, out.splitlines())
                self.assertEqual(findings(out), {**no_findings, **counts}, out)

    def test_file_pair_loops_with_pairs(self):
        cases = [
            # (what, files, expected loop lines): a header and the source of its
            # name are one node, so Mid.cpp including Mid.h is no loop.
            ("three headers in a ring",
             {"mid/Mid.h": '#pragma once\n#include "mid/Alpha.h"\n',
              "mid/Alpha.h": '#pragma once\n#include "mid/Beta.h"\n',
              "mid/Beta.h": '#pragma once\n#include "mid/Mid.h"\n'},
             ["include loop between files: mid/Alpha -> mid/Beta -> mid/Mid -> mid/Alpha",
              '  mid/Alpha -> mid/Beta: mid/Alpha.h:2 includes "mid/Beta.h"',
              '  mid/Beta -> mid/Mid: mid/Beta.h:2 includes "mid/Mid.h"',
              '  mid/Mid -> mid/Alpha: mid/Mid.h:2 includes "mid/Alpha.h"']),
            ("two loops through one source, reported as one",
             {"mid/Mid.cpp": '#include "mid/Mid.h"\n#include "mid/Alpha.h"\n#include "mid/Beta.h"\n',
              "mid/Alpha.h": '#pragma once\n#include "mid/Mid.h"\n',
              "mid/Beta.h": '#pragma once\n#include "mid/Mid.h"\n'},
             ["include loop between files: mid/Alpha -> mid/Mid -> mid/Beta -> mid/Mid -> mid/Alpha",
              '  mid/Mid -> mid/Alpha: mid/Mid.cpp:2 includes "mid/Alpha.h"']),
        ]
        for what, files, expected in cases:
            with self.subTest(what):
                self.fresh_tree(files)
                code, out = self.run_check()
                self.assertEqual(code, 0, out)  # file loops are looked for only with --pairs
                self.assertNotIn("include loop", out)
                code, out = self.run_check(options=["--pairs"])
                self.assertEqual(code, 1, out)
                for line in expected:
                    self.assertIn(line, out.splitlines())
                self.assertEqual(findings(out)["file loops"], 1, out)
        self.fresh_tree({})
        code, out = self.run_check(options=["--pairs"])
        self.assertEqual(code, 0, out)
        self.assertEqual(findings(out)["file loops"], 0, out)

    def test_readme_layer_table(self):
        # The printed table is the one the README holds.
        self.write("layers.tsv", layers_text())
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_includes.main(
                ["check_includes.py", "--print-readme-layers", os.path.join(self.root, "layers.tsv")])
        self.assertEqual(code, 0)
        readme = FILES["README.md"].splitlines()
        self.assertEqual(out.getvalue().splitlines(), readme[8:13])
        # A README without a layer section is not compared.
        self.write("README.md", "# Fixture\n\n## Layout\n\n| Layer | Name | Libraries |\n| --- | --- | --- |\n")
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.assertIn('README.md: no "## Layers" section, layer table not compared', out.splitlines())

    def test_default_layer_table_is_next_to_the_script(self):
        code, out = self.run_check(layer_argument=False)
        self.assertEqual(code, 1, out)
        # The fixture's targets are in no layer of the project's own table.
        beside = os.path.join(os.path.dirname(os.path.abspath(check_includes.__file__)), "layers.tsv")
        self.assertIn(f"{beside}: low has no layer", out.splitlines())


if __name__ == "__main__":
    unittest.main()
