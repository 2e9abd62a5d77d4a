#!/usr/bin/env python3
"""Compares the layer list of README.md ("## Layout") with the libraries' CMake dependencies and with
the includes of their sources.

Every library the folders declare (talverin_subsystem / talverin_add_library) must appear in the list,
and each may depend only on libraries listed before it. Libraries that serve only tests (declared with
add_library beside them) are not layers and are not checked. A library's files are those below its
folders (the DIRS of talverin_subsystem, else the folder of its CMakeLists.txt; the deepest folder
wins); every project header that a library's own source or header includes must belong to the same
library or to one listed before it. Tests (files below a tests/ folder) may reach higher. Prints each
mismatch and exits with 1.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent


def readme_layers():
    text = (root / "README.md").read_text(encoding="utf-8")
    section = text.split("## Layout", 1)[1].split("\n## ", 1)[0]
    order = []
    for match in re.finditer(r"^\d+\. `[^`]+` \(`([A-Za-z0-9_]+)`\)", section, re.MULTILINE):
        order.append(match.group(1))
    return order


def cmake_libraries():
    """Each library's dependencies, and the folders (relative to the root) whose files it holds."""
    libraries = {}
    folders = {}
    homes = {}
    for path in root.rglob("CMakeLists.txt"):
        if "build" in path.relative_to(root).parts:
            continue
        text = path.read_text(encoding="utf-8")
        # Comments out, then each call as one string.
        text = re.sub(r"#[^\n]*", "", text)
        for match in re.finditer(r"talverin_(?:subsystem|add_library)\(([^)]*)\)", text):
            words = match.group(1).split()
            name = words[0]
            base = path.parent.relative_to(root)
            homes[name] = base.as_posix()
            dirs = []
            if "DIRS" in words:
                for word in words[words.index("DIRS") + 1:]:
                    if word in ("DEPS", "TEST_LIBS", "SOURCES", "LABEL"):
                        break
                    dirs.append(word)
            if not dirs or any("$" in d for d in dirs):
                dirs = ["."]
            for d in dirs:
                folders[(base / d).as_posix() if d != "." else base.as_posix()] = name
            deps = []
            if "DEPS" in words:
                for word in words[words.index("DEPS") + 1:]:
                    if word in ("TEST_LIBS", "SOURCES", "DIRS", "LABEL"):
                        break
                    deps.append(word)
            libraries[name] = deps
    return libraries, folders, homes


def library_of(relative, folders):
    """The library whose folder holds the file (the deepest such folder), or None."""
    best = None
    best_depth = -1
    for folder, name in folders.items():
        parts = () if folder == "." else tuple(folder.split("/"))
        if relative.parts[: len(parts)] == parts and len(parts) > best_depth:
            best, best_depth = name, len(parts)
    return best


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def folder_of(relative, home):
    """The sub-folder of the library's own folder that holds the file (None for its own files)."""
    parts = () if home == "." else tuple(home.split("/"))
    rest = relative.parts[len(parts):]
    return rest[0] if relative.parts[: len(parts)] == parts and len(rest) > 1 else None


def circles(graph):
    """The strongly connected sets of more than one node (Tarjan)."""
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on.add(node)
        for other in sorted(graph.get(node, ())):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            group = []
            while True:
                other = stack.pop()
                on.discard(other)
                group.append(other)
                if other == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


# Libraries whose sub-folders still call each other: the framework's modules (core, log, memory,
# text) are one procedural framework that reports through its log and allocates through its memory.
CIRCLES_ALLOWED = {"framework"}


def include_problems(order, folders, homes):
    problems = []
    rank = {name: i for i, name in enumerate(order)}
    siblings = {}  # library folder -> sub-folder -> sub-folders it includes
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".c", ".cpp", ".inl"):
            continue
        relative = path.relative_to(root)
        if "build" in relative.parts or "tests" in relative.parts or relative.parts[0].startswith("."):
            continue
        owner = library_of(relative, folders)
        if owner not in rank:
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = root / included
            if not target.is_file():
                continue
            used = library_of(pathlib.Path(included), folders)
            if used in rank and rank[used] > rank[owner]:
                problems.append(f"{relative.as_posix()} ({owner}) includes {included} of {used}, "
                                "which README.md lists after it")
            if used != owner:
                continue
            sub = folder_of(relative, homes[owner])
            other_sub = folder_of(pathlib.Path(included), homes[owner])
            if sub and other_sub and sub != other_sub:
                siblings.setdefault(homes[owner], {}).setdefault(sub, set()).add(other_sub)
    for home, graph in sorted(siblings.items()):
        if home in CIRCLES_ALLOWED:
            continue
        for group in circles(graph):
            problems.append(f"the folders {', '.join(group)} of {home}/ include each other in a circle")
    return problems


def main():
    order = readme_layers()
    libraries, folders, homes = cmake_libraries()
    problems = []
    if not order:
        problems.append("README.md: no numbered layer list under '## Layout'")
    for name in libraries:
        if name not in order:
            problems.append(f"library {name} is not in README.md's layer list")
    for name in order:
        if name not in libraries:
            problems.append(f"README.md lists {name}, which no CMakeLists.txt declares")
            continue
        for dep in libraries[name]:
            if dep in libraries and (dep not in order or order.index(dep) >= order.index(name)):
                problems.append(f"{name} uses {dep}, which README.md lists after it")
    problems += include_problems(order, folders, homes)
    for problem in problems:
        print("layers: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
