#!/usr/bin/env python3
"""Checks every quoted include of the source tree against the link graph.

A header belongs to the library whose sources lie in its folder (or, for a
folder without sources, in the nearest folder above it that has some; a
program owns a folder that no library has sources in). A
source or header may include the headers of its own library, of the libraries
its target links and of what those pass on to their users (their PUBLIC and
INTERFACE links, not their PRIVATE ones). Headers under tests/ and bench/
serve the test and benchmark programs only. Anything else is reported with
file and line, and the check exits with status 1.

Usage: check_includes.py TABLE SOURCE_ROOT

TABLE is the file that cmake/TovraneIncludeTable.cmake writes into the build
folder: one target a line, tab-separated fields name, type, source folder,
sources, link libraries, interface link libraries and the libraries whose
headers the target uses without linking them (lists separated by ';').
"""

import os
import re
import sys

LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}
SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".c", ".cu")
HEADER_SUFFIXES = (".h", ".hpp", ".cuh", ".inl")
SUPPORT_FOLDERS = ("tests", "bench")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LINK_ONLY = re.compile(r"^\$<LINK_ONLY:(.*)>$")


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


def read_table(path, root):
    targets = {}
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.rstrip("\n")
            if line:
                target = Target(line.split("\t"), root)
                targets[target.name] = target
    return targets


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
    skip = {".git", "build"}
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(s for s in subfolders if s not in skip and not s.startswith("build"))
        for name in sorted(files):
            if name.endswith(HEADER_SUFFIXES):
                yield relative(os.path.join(folder, name), root)


def check(table, root):
    root = os.path.abspath(root)
    targets = read_table(table, root)
    owners = folder_owners(targets)
    problems = []
    checked = 0

    def check_file(path, target_names, support):
        nonlocal checked
        checked += 1
        allowed = set()
        for name in target_names:
            allowed |= usable(targets[name], targets)
        for number, include in includes_of(path, root):
            header = resolve(include, path, root)
            if header is None:
                continue  # not one of ours (a third-party or generated header)
            if in_support_folder(header):
                if not support:
                    problems.append(f'{path}:{number}: includes "{include}", a test or benchmark header')
                continue
            header_owners = owners_of(header, owners)
            if header_owners and not header_owners & allowed:
                who = " or ".join(sorted(header_owners))
                user = " / ".join(sorted(target_names))
                problems.append(f'{path}:{number}: includes "{include}" of {who}, which {user} does not link')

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
    for header in project_headers(root):
        if in_support_folder(header):
            continue
        header_owners = owners_of(header, owners)
        if header_owners:
            check_file(header, sorted(header_owners), False)

    for problem in problems:
        print(problem)
    print(f"include check: {checked} files, {len(problems)} wrong includes")
    return 1 if problems else 0


def main(argv):
    if len(argv) != 3:
        print("usage: check_includes.py TABLE SOURCE_ROOT", file=sys.stderr)
        return 2
    return check(argv[1], argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
