#!/usr/bin/env bash
# Fails when a file of src/ includes a header of a folder that its own folder's library
# does not depend on (CMakeLists.txt, binnacle_layer(... DEPS ...), taken transitively).
# The linker only catches such an upward dependency when a symbol is missing; a header
# included upward would go unnoticed.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

python3 - <<'PY'
import os
import re
import sys

cmake = open("CMakeLists.txt").read()
deps = {}
for name, args in re.findall(r"binnacle_layer\((\w+)([^)]*)\)", cmake):
    deps[name] = re.findall(r"\bbn_(\w+)", args)

def closure(layer, seen=None):
    seen = set() if seen is None else seen
    for d in deps.get(layer, []):
        if d not in seen:
            seen.add(d)
            closure(d, seen)
    return seen

include = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')
bad = []
for layer in sorted(deps):
    allowed = closure(layer) | {layer}
    for dirpath, _, files in os.walk(os.path.join("src", layer)):
        for f in files:
            if not f.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, f)
            for n, line in enumerate(open(path, encoding="utf-8"), 1):
                m = include.match(line)
                if m and m.group(1) in deps and m.group(1) not in allowed:
                    bad.append(f"{path}:{n}: {layer} includes {m.group(1)}/, which it does not depend on")
for b in bad:
    print(b)
if bad:
    sys.exit(1)
print(f"layers: {len(deps)} folders, every include goes downward")
PY
