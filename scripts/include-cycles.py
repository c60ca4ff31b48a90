#!/usr/bin/env python3
"""Counts the include cycles between product folders: the groups of folders that reach each other through
quoted includes (strongly connected components of the folder graph) and the distinct cycles inside them.
Inside each folder it does the same for its files: a header and the sources named after it are one unit
("Name.h" with "Name.cpp", "NameParts.cpp", ...), and a unit uses another when one of its files includes the
other's header. Exits 1 when any folder reaches back to itself, or any unit of a folder does, other than the
circles listed in KNOWN_FILE_CIRCLES; a listed circle that is gone must leave the list too.

usage: include-cycles.py [root] [folder ...]
(root: the repository, by default the parent of this script's folder; folders: the layers of
ARCHITECTURE.md by default)"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layergraph  # noqa: E402


# Circles of files inside a folder that were there when the file check came; each waits for its folder's owner.
# The list only shrinks: a new circle fails, and so does a listed one that is gone.
KNOWN_FILE_CIRCLES: set = set()


def knots(graph):
    """The strongly connected components with more than one folder (Tarjan, iterative)."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            advanced = False
            for other in edges:
                if other not in index:
                    index[other] = low[other] = counter
                    counter += 1
                    stack.append(other)
                    on_stack.add(other)
                    work.append((other, iter(sorted(graph[other]))))
                    advanced = True
                    break
                if other in on_stack:
                    low[node] = min(low[node], index[other])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    result.append(sorted(component))
    return sorted(result)


def cycle_count(graph, members):
    """Distinct simple cycles among the members: each counted once, from its smallest folder."""
    order = sorted(members)
    count = 0
    for n, first in enumerate(order):
        allowed = set(order[n:])
        path = [first]
        work = [iter(sorted(o for o in graph[first] if o in allowed))]
        while work:
            other = next(work[-1], None)
            if other is None:
                work.pop()
                path.pop()
            elif other == first:
                count += 1
            elif other not in path:
                path.append(other)
                work.append(iter(sorted(o for o in graph[other] if o in allowed)))
    return count


def unit_graph(root, folder):
    """{unit: {other unit: include count}} among the files of one folder. A unit is a header's path without its
    suffix; a source file belongs to the header of its own name, else to the longest header of the same
    subfolder whose name begins its name (SkinViewMenus.cpp to SkinView.h), else it is a unit of its own."""
    files = layergraph.source_files(root, folder)
    headers = {os.path.splitext(f)[0] for f in files if f.endswith((".h", ".hpp", ".inl"))}

    def unit(path):
        stem = os.path.splitext(path)[0]
        if stem in headers:
            return stem
        base, name = os.path.split(stem)
        owners = [h for h in headers if os.path.dirname(h) == base and name.startswith(os.path.basename(h))]
        return max(owners, key=len) if owners else stem

    graph = {}
    for path in files:
        graph.setdefault(unit(path), {})
    for path in files:
        for _, _, target in layergraph.includes(root, path):
            if target is None or layergraph.folder_of(target) != folder:
                continue
            a, b = unit(path), unit(target)
            if a != b:
                graph[a][b] = graph[a].get(b, 0) + 1
    return graph


def main():
    default_root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else default_root)
    folders = sys.argv[2:] or layergraph.read_layers(root)
    if not folders:
        print("include-cycles: no folders (ARCHITECTURE.md lists no layers; name them after the root)")
        return 2
    graph = layergraph.folder_graph(root, folders)
    found = knots(graph)
    cycles = sum(cycle_count(graph, members) for members in found)
    for members in found:
        print("folders that include each other:", " ".join(f"{m}/" for m in members))
    print(f"include cycles: {len(found)} group(s) of folders, {cycles} cycle(s) among {len(folders)} folders")

    circles = set()
    for folder in folders:
        circles.update(tuple(members) for members in knots(unit_graph(root, folder)))
    new = sorted(circles - KNOWN_FILE_CIRCLES)
    # A listed circle counts as gone only in a tree that has its files (the list is this repository's).
    present = [c for c in KNOWN_FILE_CIRCLES if all(os.path.isfile(os.path.join(root, m + ".h")) for m in c)]
    gone = sorted(c for c in present if c not in circles and layergraph.folder_of(c[0]) in folders)
    for members in new:
        print("files that include each other:", " ".join(members))
    for members in gone:
        print("no longer a circle (take it out of KNOWN_FILE_CIRCLES):", " ".join(members))
    print(f"file circles inside folders: {len(circles)} ({len(circles & KNOWN_FILE_CIRCLES)} known)")
    return 1 if found or new or gone else 0


if __name__ == "__main__":
    sys.exit(main())
