#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer it must not look at.

Layers only point down: core <- engine <- sim <- world <- net/online <- app; render, audio and
xr stand beside sim; the backend stands on core and online. The build enforces the same rule
(each library sees only the folders it may use); this check names every wrong-way include at
once, with its file and line, before anything compiles.

The dedicated server's files of the program folder (the slim server links them without the
display, sound or headset) may include only the layers up to online and one another.

Usage: check_layers.py [ROOT] [--server-side STEM...]
  (ROOT defaults to the repository holding this file)
"""
import pathlib
import re
import sys

BELOW = {
    "core": set(),
    "engine": {"core"},
    "sim": {"core", "engine"},
    "world": {"core", "engine", "sim"},
    "net": {"core", "engine", "sim", "world"},
    "online": {"core", "engine", "sim", "world", "net"},
    "render": {"core", "engine"},
    "audio": {"core", "engine"},
    "xr": {"core", "engine", "render"},
    "app": {"core", "engine", "sim", "world", "net", "online", "render", "audio", "xr"},
}
BACKEND_SEES = {"core", "online"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z_]+)/')
SOURCES = {".h", ".hpp", ".cpp", ".cc"}


SERVER_SIDE_SEES = {"core", "engine", "sim", "world", "net", "online"}
APP_HEADER = re.compile(r'^\s*#\s*include\s*"app/([A-Za-z_0-9]+)\.h"')


def server_side_faults(root: pathlib.Path, stems):
    for stem in sorted(stems):
        for path in (root / "src" / "app" / f"{stem}.h", root / "src" / "app" / f"{stem}.cpp"):
            if not path.is_file():
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match or match.group(1) not in BELOW:
                    continue
                own = APP_HEADER.match(line)
                if match.group(1) in SERVER_SIDE_SEES or (own and own.group(1) in stems):
                    continue
                yield f"{path.relative_to(root)}:{number}: {line.strip()} (the slim server's files)"


def wrong_way(root: pathlib.Path):
    checks = [(root / "src" / layer, {layer} | seen) for layer, seen in BELOW.items()]
    checks.append((root / "backend", BACKEND_SEES))
    for folder, allowed in checks:
        if not folder.is_dir():
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if match and match.group(1) in BELOW and match.group(1) not in allowed:
                    yield f"{path.relative_to(root)}:{number}: {line.strip()}"


def main() -> int:
    args = sys.argv[1:]
    stems = set()
    if "--server-side" in args:
        at = args.index("--server-side")
        stems = set(args[at + 1:])
        args = args[:at]
    root = pathlib.Path(args[0] if args else pathlib.Path(__file__).parent.parent).resolve()
    faults = list(wrong_way(root)) + list(server_side_faults(root, stems))
    for fault in faults:
        print(f"[layers] wrong-way include: {fault}")
    if faults:
        print(f"[layers] {len(faults)} include(s) cross a layer the wrong way")
        return 1
    print("[layers] every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
