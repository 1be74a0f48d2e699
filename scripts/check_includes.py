#!/usr/bin/env python3
"""Checks every quoted include of the source tree against the link graph and
against the layers of the libraries.

Links. A header belongs to the library whose sources lie in its folder (or, for
a folder without sources, in the nearest folder above it that has some; a
program owns a folder that no library has sources in). A source or header may
include the headers of its own library, of the libraries its target links and
of what those pass on to their users (their PUBLIC and INTERFACE links, not
their PRIVATE ones). Headers under tests/ and bench/ serve the test and
benchmark programs only.

Layers. The layer table (scripts/layers.tsv unless given) puts every library
and program of ours into exactly one numbered layer. An include may not reach
up: a file of a library may include headers of its own layer and of the layers
below, never of a higher one. Test and benchmark targets have no layer; they
may include what they link. Every target with sources in the tree needs a
layer, and every name in the table must be a target, so that the table keeps up
with the build. Interface-only libraries and libraries built from generated
sources (which lie in the build folder) may be listed but need not be.

Loops. The includes between libraries must not go round in a circle, not even
within one layer: every group of libraries that reach each other through their
includes is reported with one include for each step of the circle.

Folders. A folder holding the sources of two libraries makes its headers belong
to both, so that either may include them unchecked; every such folder is
reported. A top-level folder is one layer: the libraries and programs
with sources anywhere below it must all be in the same layer, so that a drawing
of the folders shows the layers; a top-level folder that mixes layers is
reported with its libraries and their layers. (Inside it, a header with a source of the same name belongs to the
library that compiles that source, which keeps the other checks exact.)

File pairs (with --pairs). A header and the sources of the same name in its
folder (X.h, X.cpp, X.cu, X.inl) form one node; a node depends on another when
one of its files includes a header of the other. Circles of such nodes are
reported like the loops between libraries.

README. When README.md has a section "## Layers", the first table in it must
list the layer table row by row: `| Layer | Name | Libraries |` with the
libraries in backticks, separated by commas. --print-readme-layers prints that
table from the layer table.

Every finding is reported with file and line where there is one, and the check
exits with status 1.

Usage: check_includes.py [--pairs] TABLE SOURCE_ROOT [LAYERS]
       check_includes.py --print-readme-layers [LAYERS]

TABLE is the file that cmake/TovraneIncludeTable.cmake writes into the build
folder: one target a line, tab-separated fields name, type, source folder,
sources, link libraries, interface link libraries and the libraries whose
headers the target uses without linking them (lists separated by ';').
"""

import collections
import os
import re
import sys

LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}
SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".c", ".cu")
HEADER_SUFFIXES = (".h", ".hpp", ".cuh", ".inl")
SUPPORT_FOLDERS = ("tests", "bench")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LINK_ONLY = re.compile(r"^\$<LINK_ONLY:(.*)>$")
DEFAULT_LAYERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers.tsv")
README_HEADING = "## Layers"
README_COLUMNS = ["Layer", "Name", "Libraries"]
MARKDOWN_HEADING = re.compile(r"^#{1,6}\s")
BACKTICKED = re.compile(r"^`([^`]+)`$")


class Target:
    def __init__(self, fields, root):
        fields = fields + [""] * (7 - len(fields))
        self.name, self.type, source_dir = fields[0], fields[1], fields[2]
        self.sources = []
        for item in split_list(fields[3]):
            if item.startswith("$<"):
                continue
            path = item if os.path.isabs(item) else os.path.join(source_dir, item)
            self.sources.append(relative(path, root))
        self.links = [strip_link(item) for item in split_list(fields[4])]
        self.interface = []  # what users of the target receive
        for item in split_list(fields[5]):
            if LINK_ONLY.match(item):
                continue  # a PRIVATE link of a static library: linked, not passed on
            self.interface.append(strip_link(item))
        self.headers_of = split_list(fields[6])

    @property
    def is_library(self):
        return self.type in LIBRARY_TYPES

    @property
    def is_support(self):
        # Test and benchmark programs (and their plug-ins).
        return bool(self.sources) and all(in_support_folder(s) for s in self.sources)


def split_list(text):
    return [item for item in text.split(";") if item]


def strip_link(item):
    match = LINK_ONLY.match(item)
    return match.group(1) if match else item


def relative(path, root):
    return os.path.relpath(os.path.normpath(path), root).replace(os.sep, "/")


def in_support_folder(path):
    return path.split("/", 1)[0] in SUPPORT_FOLDERS


def is_build_folder(name):
    return name == ".git" or name.startswith("build")


def pair_of(path):
    """The node of a file in the file-pair graph: its folder and stem."""
    return os.path.splitext(path)[0]


def read_table(path, root):
    targets = {}
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.rstrip("\n")
            if line:
                target = Target(line.split("\t"), root)
                targets[target.name] = target
    return targets


# --- Layer table --------------------------------------------------------------

class Layer:
    def __init__(self, line, number, name, targets):
        self.line, self.number, self.name, self.targets = line, number, name, targets

    def __str__(self):
        return f"layer {self.number} {self.name}"


class LayerTable:
    """The layers in file order, the layer of each target and what was wrong
    with the file itself."""

    def __init__(self, display):
        self.display = display
        self.layers = []
        self.layer_of = {}
        self.problems = []


def read_layers(path, display):
    table = LayerTable(display)
    try:
        with open(path, encoding="utf-8") as file:
            lines = file.read().splitlines()
    except OSError as error:
        table.problems.append(f"{display}: cannot read the layer table ({error.strerror})")
        return table
    numbers = {}
    for number, text in enumerate(lines, 1):
        if not text.strip() or text.lstrip().startswith("#"):
            continue
        fields = text.split("\t")
        if len(fields) == 2:
            fields.append("")  # a layer without libraries
        if len(fields) != 3 or not re.fullmatch(r"\d+", fields[0].strip()) or not fields[1].strip():
            table.problems.append(
                f'{display}:{number}: expected "<layer number><tab><layer name><tab><targets>"')
            continue
        layer = Layer(number, int(fields[0]), fields[1].strip(), fields[2].split())
        if layer.number in numbers:
            table.problems.append(
                f"{display}:{number}: layer {layer.number} is already defined on line {numbers[layer.number]}")
            continue
        numbers[layer.number] = number
        for name in layer.targets:
            if name in table.layer_of:
                table.problems.append(
                    f"{display}:{number}: {name} is already in {table.layer_of[name]}")
            else:
                table.layer_of[name] = layer
        table.layers.append(layer)
    return table


def readme_row(cells):
    return "| " + " | ".join(cells) + " |"


def layer_cells(layer):
    return [str(layer.number), layer.name, ", ".join(f"`{name}`" for name in layer.targets)]


def readme_table(layers):
    """The layer table in the markdown form that README.md holds under "## Layers"."""
    lines = [readme_row(README_COLUMNS), readme_row(["---"] * len(README_COLUMNS))]
    lines.extend(readme_row(layer_cells(layer)) for layer in layers.layers)
    return lines


def markdown_cells(line):
    text = line.strip()
    if len(text) < 2 or not text.startswith("|") or not text.endswith("|"):
        return None
    return [cell.strip() for cell in text[1:-1].split("|")]


def readme_layer_table(lines):
    """(heading line, first line of the table, its rows) of the first table in
    the "## Layers" section; None without such a section, and no table line
    when the section holds no table."""
    heading = None
    fenced = False
    for index, line in enumerate(lines):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        if heading is None:
            if line.rstrip() == README_HEADING:
                heading = index
            continue
        if MARKDOWN_HEADING.match(line):
            break
        if markdown_cells(line) is not None:
            rows = []
            while index + len(rows) < len(lines) and markdown_cells(lines[index + len(rows)]) is not None:
                rows.append(lines[index + len(rows)])
            return heading, index, rows
    if heading is None:
        return None
    return heading, None, []


def check_readme_layers(readme, display, layers):
    """Compares the layer table of the README with the layer table file. Returns
    (whether the README has a layer section, problems)."""
    with open(readme, encoding="utf-8") as file:
        lines = file.read().splitlines()
    found = readme_layer_table(lines)
    if found is None:
        return False, []
    heading, start, rows = found
    if start is None:
        return True, [f"{display}:{heading + 1}: no table under \"{README_HEADING}\""]
    header = markdown_cells(rows[0])
    separator = markdown_cells(rows[1]) if len(rows) > 1 else None
    if header != README_COLUMNS or not separator or not all(re.fullmatch(r":?-+:?", c) for c in separator):
        return True, [f'{display}:{start + 1}: the layer table must start with "{readme_row(README_COLUMNS)}" '
                      f'and a separator row']
    problems = []
    expected = layers.layers
    body = rows[2:]
    for offset, text in enumerate(body):
        number = start + 3 + offset
        if offset >= len(expected):
            problems.append(f'{display}:{number}: layer row "{text.strip()}" is not in {layers.display}')
            continue
        want = expected[offset]
        cells = markdown_cells(text)
        names = [] if len(cells) != 3 or not cells[2] else [item.strip() for item in cells[2].split(",")]
        libraries = [BACKTICKED.match(name) for name in names]
        if (len(cells) != 3 or cells[0] != str(want.number) or cells[1] != want.name
                or not all(libraries) or [m.group(1) for m in libraries] != want.targets):
            problems.append(f'{display}:{number}: layer row "{text.strip()}" should read '
                            f'"{readme_row(layer_cells(want))}" as in {layers.display}')
    for want in expected[len(body):]:
        problems.append(f'{display}:{start + len(rows) + 1}: the layer table lacks '
                        f'"{readme_row(layer_cells(want))}" of {layers.display}')
    return True, problems


# --- Graphs ---------------------------------------------------------------------

def loops(edges):
    """The strongly connected components of more than one node of the graph
    given by its edges, each sorted, in sorted order."""
    graph = collections.defaultdict(set)
    for a, b in edges:
        graph[a].add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    for start in sorted(graph):
        if start in index:
            continue
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        work = [(start, iter(sorted(graph[start])))]
        while work:
            node, following = work[-1]
            for other in following:
                if other not in index:
                    index[other] = low[other] = len(index)
                    stack.append(other)
                    on_stack.add(other)
                    work.append((other, iter(sorted(graph[other]))))
                    break
                if other in on_stack:
                    low[node] = min(low[node], index[other])
            else:
                work.pop()
                if work:
                    parent = work[-1][0]
                    low[parent] = min(low[parent], low[node])
                if low[node] == index[node]:
                    component = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        component.append(member)
                        if member == node:
                            break
                    if len(component) > 1:
                        found.append(sorted(component))
    return sorted(found), graph


def shortest_path(start, goals, graph, members):
    parent = {start: None}
    queue = collections.deque([start])
    while queue:
        node = queue.popleft()
        for other in sorted(graph[node]):
            if other not in members or other in parent:
                continue
            parent[other] = node
            if other in goals:
                path = [other]
                while parent[path[-1]] is not None:
                    path.append(parent[path[-1]])
                return path[::-1]
            queue.append(other)
    raise AssertionError(f"{goals} not reachable from {start} within its component")


def closed_walk(component, graph):
    """A walk through every member of a strongly connected component that ends
    where it starts, going each time to the nearest member not yet visited."""
    members = set(component)
    walk = [component[0]]
    while True:
        remaining = members - set(walk)
        path = shortest_path(walk[-1], remaining or {component[0]}, graph, members)
        walk.extend(path[1:])
        if not remaining:
            return walk


def report_loops(kind, edges):
    """Report lines for the loops of a graph whose edges map to an example include."""
    components, graph = loops(edges)
    lines = []
    for component in components:
        walk = closed_walk(component, graph)
        lines.append(f"include loop between {kind}: " + " -> ".join(walk))
        shown = set()
        for step in zip(walk, walk[1:]):
            if step not in shown:
                shown.add(step)
                lines.append(f"  {step[0]} -> {step[1]}: {edges[step]}")
    return components, lines


# --- The check ------------------------------------------------------------------

def usable(target, targets):
    """The targets whose headers `target` may include."""
    allowed = {target.name}
    pending = list(target.links) + list(target.headers_of)
    while pending:
        name = pending.pop()
        if name in allowed:
            continue
        allowed.add(name)
        other = targets.get(name)
        if other is not None:
            pending.extend(other.interface)
    return allowed


def folder_owners(targets):
    """Folder of each source -> names of the libraries with sources there (of the
    programs, in a folder without a library)."""
    libraries, programs = {}, {}
    for target in targets.values():
        if target.is_support:
            continue
        owners = libraries if target.is_library else programs
        for source in target.sources:
            owners.setdefault(os.path.dirname(source), set()).add(target.name)
    for folder, names in programs.items():
        libraries.setdefault(folder, names)
    return libraries


def owners_of(path, owners):
    folder = os.path.dirname(path)
    while True:
        if folder in owners:
            return owners[folder]
        if not folder:
            return set()
        folder = os.path.dirname(folder)


def resolve(include, including, root):
    """Project-relative path of a quoted include, or None outside the tree."""
    for base in (os.path.dirname(including), ""):
        candidate = os.path.normpath(os.path.join(base, include)).replace(os.sep, "/")
        if not candidate.startswith("../") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def includes_of(path, root):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def project_headers(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(s for s in subfolders if not is_build_folder(s))
        for name in sorted(files):
            if name.endswith(HEADER_SUFFIXES):
                yield relative(os.path.join(folder, name), root)


def display_path(path, root):
    path = os.path.abspath(path)
    inside = relative(path, root)
    return path if inside.startswith("../") else inside


def check(table, root, layers_path=None, pairs=False):
    root = os.path.abspath(root)
    layers_path = layers_path or DEFAULT_LAYERS
    targets = read_table(table, root)
    layers = read_layers(layers_path, display_path(layers_path, root))
    owners = folder_owners(targets)

    # Generated sources lie in the build folder, outside the tree.
    build = relative(os.path.dirname(os.path.abspath(table)), root)
    build_inside = build != "." and build.split("/", 1)[0] != ".."

    def in_tree(path):
        first = path.split("/", 1)[0]
        if first == ".." or is_build_folder(first):
            return False
        return not (build_inside and (path == build or path.startswith(build + "/")))

    # Folders with the sources of more than one library, and within them the
    # libraries compiling the source of the same name as a header.
    library_folders, compiled_by = {}, {}
    for target in targets.values():
        if target.is_support:
            continue
        for source in filter(in_tree, target.sources):
            compiled_by.setdefault(pair_of(source), set()).add(target.name)
            if target.is_library:
                library_folders.setdefault(os.path.dirname(source), set()).add(target.name)
    shared = {folder: names for folder, names in library_folders.items() if len(names) > 1}

    def header_owners(header):
        found = owners_of(header, owners)
        if os.path.dirname(header) in shared:
            compiling = compiled_by.get(pair_of(header), set()) & found
            if compiling:
                return compiling
        return found

    includes = {}

    def resolved_includes(path):
        if path not in includes:
            includes[path] = [(number, include, resolve(include, path, root))
                              for number, include in includes_of(path, root)]
        return includes[path]

    wrong, upward = [], []
    library_edges = {}
    checked = 0

    def check_file(path, target_names, support):
        nonlocal checked
        checked += 1
        allowed = set()
        for name in target_names:
            allowed |= usable(targets[name], targets)
        user = " / ".join(sorted(target_names))
        user_layers = [layers.layer_of[name] for name in target_names if name in layers.layer_of]
        user_layer = min(user_layers, key=lambda layer: layer.number, default=None)
        for number, include, header in resolved_includes(path):
            if header is None:
                continue  # not one of ours (a third-party or generated header)
            if in_support_folder(header):
                if not support:
                    wrong.append(f'{path}:{number}: includes "{include}", a test or benchmark header')
                continue
            found = header_owners(header)
            if not found:
                continue
            who = " or ".join(sorted(found))
            if not found & allowed:
                wrong.append(f'{path}:{number}: includes "{include}" of {who}, which {user} does not link')
            if support or found & set(target_names):
                continue
            for name in target_names:
                for owner in found:
                    library_edges.setdefault((name, owner), f'{path}:{number} includes "{include}"')
            owner_layers = [layers.layer_of[name] for name in found if name in layers.layer_of]
            owner_layer = min(owner_layers, key=lambda layer: layer.number, default=None)
            if user_layer and owner_layer and owner_layer.number > user_layer.number:
                upward.append(f'{path}:{number}: includes "{include}" of {who} ({owner_layer}), '
                              f'a higher layer than {user} ({user_layer})')

    # Sources: checked against every target that compiles them.
    users = {}
    for target in targets.values():
        for source in target.sources:
            if source.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(root, source)):
                users.setdefault(source, []).append(target.name)
    for source, names in sorted(users.items()):
        for name in names:
            check_file(source, [name], targets[name].is_support)

    # Headers: checked against the library that owns them.
    headers = list(project_headers(root))
    for header in headers:
        if in_support_folder(header):
            continue
        found = header_owners(header)
        if found:
            check_file(header, sorted(found), False)

    # The layer table against the targets.
    table_problems = list(layers.problems)
    for name, target in sorted(targets.items()):
        if target.is_support or name in layers.layer_of:
            continue
        if any(in_tree(source) for source in target.sources):
            table_problems.append(f"{layers.display}: {name} has no layer")
    for layer in layers.layers:
        for name in layer.targets:
            if name not in targets:
                table_problems.append(f"{layers.display}:{layer.line}: {name} names no target")
            elif targets[name].is_support:
                table_problems.append(
                    f"{layers.display}:{layer.line}: {name} is a test or benchmark target, which has no layer")

    readme_problems = []
    readme = os.path.join(root, "README.md")
    readme_note = "README.md: no layer table"
    if os.path.isfile(readme):
        has_layers, readme_problems = check_readme_layers(readme, "README.md", layers)
        if has_layers:
            readme_note = f"README.md: {len(readme_problems)} layer rows out of step"
        else:
            readme_note = f'README.md: no "{README_HEADING}" section, layer table not compared'

    folder_problems = [f"folder {folder or '.'} holds sources of more than one library: {', '.join(sorted(names))}"
                       for folder, names in sorted(shared.items())]
    # Top-level folders whose libraries and programs lie in more than one layer.
    top_folder_layers = {}
    for name, target in targets.items():
        if target.is_support or name not in layers.layer_of:
            continue
        for source in filter(in_tree, target.sources):
            top = source.split("/", 1)[0] if "/" in source else "."
            top_folder_layers.setdefault(top, {})[name] = layers.layer_of[name]
    mixed_problems = []
    for top, members in sorted(top_folder_layers.items()):
        if len({layer.number for layer in members.values()}) > 1:
            listed = ", ".join(f"{name} ({layer})" for name, layer in
                               sorted(members.items(), key=lambda item: (item[1].number, item[0])))
            mixed_problems.append(f"top-level folder {top} holds libraries of more than one layer: {listed}")
    library_loops, loop_lines = report_loops("libraries", library_edges)

    pair_loops, pair_lines = [], []
    if pairs:
        pair_edges = {}
        files = sorted(set(users) | set(headers))
        for path in files:
            for number, include, header in resolved_includes(path):
                if header is not None and pair_of(header) != pair_of(path):
                    pair_edges.setdefault((pair_of(path), pair_of(header)), f'{path}:{number} includes "{include}"')
        pair_loops, pair_lines = report_loops("files", pair_edges)

    for line in wrong + upward + folder_problems + mixed_problems + loop_lines + table_problems + readme_problems + pair_lines:
        print(line)
    summary = (f"include check: {checked} files, {len(wrong)} wrong includes, {len(upward)} upward includes, "
               f"{len(folder_problems)} shared folders, {len(mixed_problems)} mixed folders, "
               f"{len(library_loops)} library loops, "
               f"{len(table_problems)} layer table errors")
    if pairs:
        summary += f", {len(pair_loops)} file loops"
    print(summary)
    print(readme_note)
    failed = wrong or upward or folder_problems or mixed_problems or library_loops or table_problems or readme_problems or pair_loops
    return 1 if failed else 0


USAGE = ("usage: check_includes.py [--pairs] TABLE SOURCE_ROOT [LAYERS]\n"
         "       check_includes.py --print-readme-layers [LAYERS]")


def main(argv):
    args = argv[1:]
    if args[:1] == ["--print-readme-layers"]:
        if len(args) > 2:
            print(USAGE, file=sys.stderr)
            return 2
        path = args[1] if len(args) == 2 else DEFAULT_LAYERS
        layers = read_layers(path, path)
        if layers.problems:
            for problem in layers.problems:
                print(problem, file=sys.stderr)
            return 1
        print("\n".join(readme_table(layers)))
        return 0
    pairs = "--pairs" in args
    args = [arg for arg in args if arg != "--pairs"]
    if len(args) not in (2, 3) or any(arg.startswith("--") for arg in args):
        print(USAGE, file=sys.stderr)
        return 2
    return check(args[0], args[1], args[2] if len(args) == 3 else None, pairs)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
