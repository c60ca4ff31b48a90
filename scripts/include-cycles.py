#!/usr/bin/env python3
"""Counts the include cycles between product folders: the groups of folders that reach each other through
quoted includes (strongly connected components of the folder graph) and the distinct cycles inside them.
Exits 1 when any folder reaches back to itself.

usage: include-cycles.py [root] [folder ...]
(root: the repository, by default the parent of this script's folder; folders: the layers of
ARCHITECTURE.md by default)"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layergraph  # noqa: E402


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
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
