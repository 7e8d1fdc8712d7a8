"""The layering of the tree as README's Layout states it: every #include of a folder's sources names
a header of the folder itself or of a folder in its row of the "May include" table, the table has
no cycle and names every folder that holds sources, and no CMake file but those of tests/ and
bench/ sets an include path for a whole directory. A fixture tree shows that a wrong include, an
unlisted folder and a cycle are each found. The tree's root is the first argument."""

import os
import re
import sys
import tempfile
import unittest

SOURCES = (".h", ".hpp", ".c", ".cpp", ".inc", ".def")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([A-Za-z0-9_]+)/[^">]*[">]')
ROW = re.compile(r"^\|\s*(`[^|]+`)\s*\|\s*([^|]*?)\s*\|\s*$")
FOLDER = re.compile(r"`([A-Za-z0-9_]+)/`")
EVERY = "every folder"
SKIP = {"build", "node_modules", ".git"}


def lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def read_table(readme):
    """{folder: set of folders it may include, or None for every folder}, from the table whose
    head is "| Folder | May include |" in the Layout section."""
    table, inside = {}, False
    for line in lines(readme):
        if re.match(r"^\|\s*Folder\s*\|\s*May include\s*\|", line):
            inside = True
            continue
        if not inside:
            continue
        if not line.startswith("|"):
            break
        match = ROW.match(line)
        if not match or set(match.group(1)) <= set("-|` "):
            continue
        allowed = None if match.group(2).startswith(EVERY) else set(FOLDER.findall(match.group(2)))
        for folder in FOLDER.findall(match.group(1)):
            table[folder] = allowed
    return table


def source_files(root, folder):
    for directory, subdirectories, files in os.walk(os.path.join(root, folder)):
        subdirectories[:] = [d for d in subdirectories if d not in SKIP and not d.startswith("build")]
        for name in sorted(files):
            if name.endswith(SOURCES):
                yield os.path.join(directory, name)


def top_folders(root):
    return sorted(d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))
                  and d not in SKIP and not d.startswith((".", "build")))


def problems(root):
    """What breaks the layering, one line each."""
    found = []
    table = read_table(os.path.join(root, "README.md"))
    if not table:
        return ["README.md: no \"| Folder | May include |\" table"]
    folders = set(top_folders(root))
    for folder in sorted(folders):
        has_sources = any(True for _ in source_files(root, folder))
        if has_sources and folder not in table:
            found.append("%s/: holds sources but has no row in README's May include table" % folder)
    for folder, allowed in sorted(table.items()):
        if allowed is None or folder not in folders:
            continue
        for path in source_files(root, folder):
            for number, line in enumerate(lines(path), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if target in folders and target != folder and target not in allowed:
                    found.append("%s:%d: includes %s/, which %s/ may not (README: %s)" % (
                        os.path.relpath(path, root), number, target, folder,
                        ", ".join(sorted(a + "/" for a in allowed)) or "nothing"))
    # The rows themselves: a layer never includes, through others, what includes it.
    def reach(start, seen):
        for next_folder in table.get(start) or ():
            if next_folder not in seen:
                seen.add(next_folder)
                reach(next_folder, seen)
        return seen
    for folder, allowed in sorted(table.items()):
        if allowed is not None and folder in reach(folder, set()):
            found.append("README's May include table: %s/ reaches itself" % folder)
    # Include paths: each target names its own, but for the suites above every folder.
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = [d for d in subdirectories if d not in SKIP and not d.startswith(
            (".", "build"))]
        relative = os.path.relpath(directory, root)
        if relative.split(os.sep)[0] in ("tests", "bench"):
            continue
        for name in files:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                path = os.path.join(directory, name)
                for number, line in enumerate(lines(path), 1):
                    if re.match(r"^\s*include_directories\s*\(", line):
                        found.append("%s:%d: an include path for the whole directory" % (
                            os.path.relpath(path, root), number))
    return found


ROOT = None

FIXTURE_README = """# fixture

## Layout

| Folder | May include |
|---|---|
| `base/` | nothing |
| `middle/` | `base/` |
| `top/` | `base/`, `middle/` |
| `tests/` | every folder |
"""


class Layering(unittest.TestCase):
    def test_the_tree_keeps_its_layers(self):
        self.assertEqual(problems(ROOT), [])

    def test_a_fixture_shows_each_fault(self):
        with tempfile.TemporaryDirectory() as root:
            def write(path, text):
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            write("README.md", FIXTURE_README)
            write("base/base.h", "#pragma once\n")
            write("middle/middle.h", '#include "base/base.h"\n#include <string>\n')
            write("top/top.cpp", '#include "middle/middle.h"\n#include "base/base.h"\n')
            write("tests/all.cpp", '#include "top/top.h"\n')
            write("tests/CMakeLists.txt", "include_directories(..)\n")
            self.assertEqual(problems(root), [])

            write("base/wrong.cpp", '#include "base/base.h"\n\n#include <middle/middle.h>\n')
            write("extra/extra.cpp", "int x;\n")
            write("CMakeLists.txt", "project(x)\ninclude_directories(.)\n")
            self.assertEqual(problems(root), [
                "extra/: holds sources but has no row in README's May include table",
                "base/wrong.cpp:3: includes middle/, which base/ may not (README: nothing)",
                "CMakeLists.txt:2: an include path for the whole directory"])

            write("README.md", FIXTURE_README.replace("| `base/` | nothing |", "| `base/` | `top/` |")
                  + "\n")
            os.remove(os.path.join(root, "base/wrong.cpp"))
            os.remove(os.path.join(root, "CMakeLists.txt"))
            found = [p for p in problems(root) if "reaches itself" in p]
            self.assertEqual(found, ["README's May include table: %s/ reaches itself" % f
                                     for f in ("base", "middle", "top")])


if __name__ == "__main__":
    ROOT = sys.argv.pop(1)
    unittest.main(verbosity=2)
