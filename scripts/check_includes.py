#!/usr/bin/env python3
"""Checks every #include of the source tree against the allowed folder graph.

The graph (scripts/folder_graph.txt) names, for each source folder, the folders and the
Qt modules its files may include besides their own folder. A library link alone does not
stop a header include, so this check is what keeps the layers apart. Prints every include
that the graph does not allow and exits 1 when there is one.

    python3 scripts/check_includes.py [--graph FILE] [--print-graph]
"""

import argparse
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc")
TEST_SUPPORT = "testing"
QT_INCLUDE_ROOTS = ("/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6",
                    "/usr/include/qt6")


def read_graph(path):
    graph = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                sys.exit(f"{path}:{number}: expected 'folder: allowed ...'")
            folder, allowed = line.split(":", 1)
            folder = folder.strip()
            if folder in graph:
                sys.exit(f"{path}:{number}: folder {folder} is listed twice")
            graph[folder] = set(allowed.split())
    for folder, allowed in graph.items():
        for a in allowed:
            if not a.startswith("Qt") and a != "*" and a not in graph:
                sys.exit(f"{path}: {folder} may use {a}, which the graph does not list")
        # The fakes are for the programs beside the source (those that may use every folder).
        if TEST_SUPPORT in allowed and "*" not in allowed:
            sys.exit(f"{path}: {folder} may not use {TEST_SUPPORT}/: only tests, benchmarks and "
                     f"fuzz targets link the test support")
    return graph


def tracked_sources(top):
    out = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                         cwd=top, capture_output=True, text=True, check=True).stdout
    return [p for p in out.splitlines() if p.endswith(SOURCE_ENDINGS) and "/" in p]


def qt_module(header):
    """The Qt module that provides <header>, or None when it is no Qt header."""
    if not re.match(r"^Q[A-Za-z0-9]+$", header) and not header.startswith("Qt"):
        return None
    if "/" in header:  # <QtCore/QTimer>
        return header.split("/", 1)[0]
    for root in QT_INCLUDE_ROOTS:
        if not os.path.isdir(root):
            continue
        for module in sorted(os.listdir(root)):
            if os.path.exists(os.path.join(root, module, header)):
                return module
    return "Qt" if header.startswith("Q") and header[1:2].isupper() else None


def check(top, graph):
    folders = set(graph)
    problems = []
    used = {f: set() for f in graph}
    for path in tracked_sources(top):
        folder = path.split("/", 1)[0]
        if folder not in graph:
            continue
        allowed = graph[folder]
        with open(os.path.join(top, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                where = f"{path}:{number}: #include {kind}{name}{'>' if kind == '<' else kind}"
                if kind == "<":
                    module = qt_module(name)
                    if module is None:
                        if name.split("/", 1)[0] in folders:
                            problems.append(f"{where}: a project header in <>")
                        continue
                    used[folder].add(module)
                    if module not in allowed and "*" not in allowed:
                        problems.append(f"{where}: {folder}/ may not use {module}")
                    continue
                target = os.path.normpath(os.path.join(os.path.dirname(path), name))
                if not os.path.exists(os.path.join(top, target)):
                    target = os.path.normpath(name)
                if name.startswith(".") or "/" not in name and target.split("/", 1)[0] != folder:
                    problems.append(f"{where}: include project headers by folder/name")
                    continue
                to = target.split("/", 1)[0]
                if to == folder:
                    continue
                if to not in folders:
                    if not os.path.exists(os.path.join(top, target)):
                        problems.append(f"{where}: no such project header")
                    continue
                used[folder].add(to)
                if to not in allowed and "*" not in allowed:
                    problems.append(f"{where}: {folder}/ may not include {to}/")
    return problems, used


def main():
    top = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                         check=True).stdout.strip()
    parser = argparse.ArgumentParser()
    parser.add_argument("--graph", default=os.path.join(top, "scripts", "folder_graph.txt"))
    parser.add_argument("--print-graph", action="store_true",
                        help="print the folders each folder really uses")
    args = parser.parse_args()
    graph = read_graph(args.graph)
    problems, used = check(top, graph)
    if args.print_graph:
        for folder in graph:
            print(f"{folder}: {' '.join(sorted(used[folder]))}")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) outside the folder graph {os.path.relpath(args.graph, top)}")
        return 1
    print("includes: every include follows the folder graph")
    return 0


if __name__ == "__main__":
    sys.exit(main())
