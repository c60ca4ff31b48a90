#!/usr/bin/env python3
"""Fails, naming file and line, on every quoted include of the product code that points up or sideways in the
layer order of ARCHITECTURE.md, or into a folder that is not a layer (tests/, tools/, bench/ ...).

usage: check-layers.py [root]    (root: the repository, by default the parent of this script's folder)"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layergraph  # noqa: E402


def problems(root):
    layers = layergraph.read_layers(root)
    if not layers:
        return ["ARCHITECTURE.md: no layer order (a numbered list of `folder/` entries)"]
    rank = {folder: n for n, folder in enumerate(layers)}
    found = []
    for folder in layers:
        for path in layergraph.source_files(root, folder):
            for line, written, target in layergraph.includes(root, path):
                other = layergraph.folder_of(target) if target else None
                if other is None or other == folder:
                    continue
                if other not in rank:
                    found.append(f'{path}:{line}: includes "{written}", and {other}/ is not a layer')
                elif rank[other] > rank[folder]:
                    found.append(f'{path}:{line}: includes "{written}", and {other}/ lies above {folder}/')
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    found = problems(root)
    for problem in found:
        print(problem)
    if found:
        print(f"layers: {len(found)} include(s) against the order of ARCHITECTURE.md")
        return 1
    print(f"layers: every include of {len(layergraph.read_layers(root))} layer folders points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
