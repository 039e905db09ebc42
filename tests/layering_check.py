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

LIBRARY_CORE = {"foundation"}
ALLOWED = {
    "foundation": set(),
    "entropy": {"foundation"},
    "lzh": {"foundation", "entropy"},
    "bwt": {"foundation", "entropy"},
    "ppm": {"foundation", "entropy"},
    "engine": {"foundation", "entropy", "lzh", "bwt", "ppm"},
    "framing": {"foundation", "engine"},
    "crews": {"foundation", "engine", "framing"},
    "containers": {"foundation", "engine", "framing", "crews"},
    "api": {"foundation", "engine", "framing", "crews", "containers", "include"},
    "include": set(),
    "files": set(),
    "cli": {"include"},
    "cruncher": {"include", "files", "cli"},
    "archiver": {"include", "files", "cli"},
    "examples": {"include"},
    # Tests and fuzz targets reach every module on purpose.
    "tests": None,
    "fuzz": None,
}
SOURCE_SUFFIXES = (".cpp", ".h", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def project_folders():
    """Every top-level folder of the project that holds source files."""
    folders = set()
    for name in os.listdir(ROOT):
        base = os.path.join(ROOT, name)
        if name.startswith(".") or name.startswith("build") or not os.path.isdir(base):
            continue
        for _, _, files in os.walk(base):
            if any(f.endswith(SOURCE_SUFFIXES) for f in files):
                folders.add(name)
                break
    return folders


def folder_of_include(path, including_folder, folders):
    """The project folder an include names, or None for a system header."""
    if path == "sorvanne.h":
        return "include"
    head = path.split("/", 1)[0]
    if "/" in path and head in folders:
        return head
    if "/" not in path:
        return including_folder  # a header next to the file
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
