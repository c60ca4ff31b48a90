#!/usr/bin/env python3
"""The layer check and the cycle count on small trees of their own: a clean tree passes; one planted upward
include, or one into a folder that is no layer, fails with the file and line named.

usage: layer_check_test.py <scripts folder>"""

import os
import subprocess
import sys
import tempfile

SCRIPTS = os.path.abspath(sys.argv[1])
ORDER = """# Architecture

1. `low/` - the bottom.
2. `middle/` - in between.
3. `high/` - the top.
"""


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def run(script, root):
    done = subprocess.run([sys.executable, os.path.join(SCRIPTS, script), root], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def clean_tree(root):
    write(root, "ARCHITECTURE.md", ORDER)
    write(root, "low/Low.h", "#pragma once\n#include <vector>\n")
    write(root, "low/Low.cpp", '#include "low/Low.h"\n#include "Generated.h"\n')
    write(root, "middle/Middle.h", '#pragma once\n#include "low/Low.h"\n')
    write(root, "middle/inner/Inner.cpp", '#include "../Middle.h"\n')
    write(root, "high/High.h", '#pragma once\n#include "middle/Middle.h"\n#include "low/Low.h"\n')
    # Tests and tools may include anything; they are no layer.
    write(root, "tests/low/LowTest.cpp", '#include "high/High.h"\n')
    write(root, "tools/Tool.h", '#pragma once\n#include "high/High.h"\n')


failures = []


def expect(condition, what, output):
    if not condition:
        failures.append(f"{what}\n{output}")


cases = [
    # (what is planted, file, text, words the report must hold)
    ("an upward include", "low/Low.cpp", '#include "low/Low.h"\n\n#include "high/High.h"\n',
     ['low/Low.cpp:3', '"high/High.h"', "high/ lies above low/"]),
    ("a relative upward include", "middle/inner/Inner.cpp", '#include "../../high/High.h"\n',
     ["middle/inner/Inner.cpp:1", "high/ lies above middle/"]),
    ("an include of a folder that is no layer", "middle/Middle.h", '#pragma once\n#include "tools/Tool.h"\n',
     ["middle/Middle.h:2", "tools/ is not a layer"]),
]

with tempfile.TemporaryDirectory() as root:
    clean_tree(root)
    code, output = run("check-layers.py", root)
    expect(code == 0, "the clean tree fails the layer check", output)
    code, output = run("include-cycles.py", root)
    expect(code == 0 and "0 group(s)" in output, "the clean tree has include cycles", output)

for what, path, text, words in cases:
    with tempfile.TemporaryDirectory() as root:
        clean_tree(root)
        write(root, path, text)
        code, output = run("check-layers.py", root)
        expect(code == 1, f"{what} passes the layer check", output)
        for word in words:
            expect(word in output, f"{what}: the report lacks {word!r}", output)

with tempfile.TemporaryDirectory() as root:
    clean_tree(root)
    write(root, "low/Low.cpp", '#include "high/High.h"\n')
    code, output = run("include-cycles.py", root)
    expect(code == 1 and "high/ low/ middle/" in output and "2 cycle(s)" in output,
           "a folder reaching back to itself is not counted", output)

# Inside a folder: a header and the sources named after it are one unit, and two units that include each other
# fail; a source that includes the header it is named after does not.
with tempfile.TemporaryDirectory() as root:
    clean_tree(root)
    write(root, "low/LowParts.cpp", '#include "low/Low.h"\n')
    code, output = run("include-cycles.py", root)
    expect(code == 0, "a header's own parts count as a circle", output)
    write(root, "low/Other.h", "#pragma once\n")
    write(root, "low/Other.cpp", '#include "low/Other.h"\n#include "low/Low.h"\n')
    write(root, "low/LowParts.cpp", '#include "low/Low.h"\n#include "low/Other.h"\n')
    code, output = run("include-cycles.py", root)
    expect(code == 1 and "files that include each other: low/Low low/Other" in output,
           "two files of a folder that include each other pass", output)

for failure in failures:
    print("FAILED:", failure)
print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
