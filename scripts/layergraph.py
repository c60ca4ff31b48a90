"""The layer folders of the product code and the quoted includes between them.

The order comes from ARCHITECTURE.md: its numbered list "1. `platform/` ..." names the folders bottom-up.
Shared by check-layers.py and include-cycles.py."""

import os
import re

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl")
_LAYER_LINE = re.compile(r"^[0-9]+\. `([a-z]+)/`")
_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layers(root):
    """The layer folders of ARCHITECTURE.md, bottom-up; an empty list when the file lists none."""
    path = os.path.join(root, "ARCHITECTURE.md")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [m.group(1) for m in map(_LAYER_LINE.match, f) if m]


def source_files(root, folder):
    """Every C++ file under the folder, as root-relative paths with "/" separators, in a stable order."""
    found = []
    for base, dirs, files in os.walk(os.path.join(root, folder)):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/"))
    return found


def includes(root, path):
    """(line number, written include, root-relative target or None) for every quoted include of one file.
    Includes are written from the root ("sampler/Engine.h"); one relative to the including file is resolved
    too. A target that is no file of the tree (a generated header) is None."""
    result = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = _INCLUDE.match(line)
            if not m:
                continue
            written = m.group(1)
            target = None
            for candidate in (written, os.path.join(os.path.dirname(path), written)):
                candidate = os.path.normpath(candidate).replace(os.sep, "/")
                if not candidate.startswith("../") and os.path.isfile(os.path.join(root, candidate)):
                    target = candidate
                    break
            result.append((number, written, target))
    return result


def folder_of(path):
    return path.split("/", 1)[0] if "/" in path else None


def folder_graph(root, folders):
    """{folder: {other folder: include count}} over the given folders' files; includes into a folder outside
    the list are left out."""
    known = set(folders)
    graph = {folder: {} for folder in folders}
    for folder in folders:
        for path in source_files(root, folder):
            for _, _, target in includes(root, path):
                other = folder_of(target) if target else None
                if other in known and other != folder:
                    graph[folder][other] = graph[folder].get(other, 0) + 1
    return graph
