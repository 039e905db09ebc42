#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks which folder's code includes which: the layering of docs/DESIGN.md.

Each folder may include its own headers and those of the folders listed
for it below, and nothing else of the project. A folder that is not listed
is refused, so a new one must be placed here first."""
import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")

# The library's modules live in lib/, the programs' in programs/; an
# include names a module by its folder alone ("foundation/report.h").
ALLOWED = {
    "lib/foundation": set(),
    "lib/entropy": {"lib/foundation"},
    "lib/lzh": {"lib/foundation", "lib/entropy"},
    "lib/bwt": {"lib/foundation", "lib/entropy"},
    "lib/ppm": {"lib/foundation", "lib/entropy"},
    "lib/block": {"lib/foundation", "lib/entropy", "lib/lzh", "lib/bwt", "lib/ppm"},
    "lib/framing": {"lib/foundation", "lib/block"},
    "lib/crews": {"lib/foundation", "lib/block", "lib/framing"},
    "lib/containers": {"lib/foundation", "lib/block", "lib/framing", "lib/crews"},
    "lib/api": {"lib/foundation", "lib/block", "lib/framing", "lib/crews", "lib/containers", "include"},
    "include": set(),
    "programs/file_system": set(),
    "programs/cli": {"include"},
    "programs/cruncher": {"include", "programs/file_system", "programs/cli"},
    "programs/archiver": {"include", "programs/file_system", "programs/cli"},
    "examples": {"include"},
    # Tests and fuzz targets reach every module on purpose.
    "tests": None,
    "fuzz": None,
}
NESTED = ("lib", "programs")
SOURCE_SUFFIXES = (".cpp", ".h", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def holds_sources(base):
    return any(f.endswith(SOURCE_SUFFIXES) for _, _, files in os.walk(base) for f in files)


def project_folders():
    """Every module of the project that holds source files: a folder of lib/
    or programs/, or another top-level folder."""
    folders = set()
    for name in os.listdir(ROOT):
        base = os.path.join(ROOT, name)
        if name.startswith(".") or name.startswith("build") or not os.path.isdir(base):
            continue
        if name in NESTED:
            folders |= {f"{name}/{sub}" for sub in os.listdir(base) if holds_sources(os.path.join(base, sub))}
            for f in os.listdir(base):
                if f.endswith(SOURCE_SUFFIXES):
                    folders.add(name)
        elif holds_sources(base):
            folders.add(name)
    return folders


def folder_of_include(path, including_folder, folders):
    """The project module an include names, or None for a system header."""
    if path == "sorvanne.h":
        return "include"
    if "/" not in path:
        return including_folder  # a header next to the file
    head = path.split("/", 1)[0]
    for root in NESTED:
        if f"{root}/{head}" in folders:
            return f"{root}/{head}"
    return None


def main():
    folders = project_folders()
    faults = [f"{folder}/ holds sources but has no place in the layering" for folder in sorted(folders - set(ALLOWED))]
    for folder, allowed in sorted(ALLOWED.items()):
        base = os.path.join(ROOT, folder)
        if allowed is None or not os.path.isdir(base):
            continue
        for dirpath, _, names in os.walk(base):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = folder_of_include(m.group(1), folder, folders)
                        if target is None or target == folder or target in allowed:
                            continue
                        faults.append(f"{os.path.relpath(path, ROOT)}:{number}: {folder}/ may not include {m.group(1)}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
