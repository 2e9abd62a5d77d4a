#!/usr/bin/env python3
"""Compares the layer list of README.md ("## Layout") with the libraries' CMake dependencies.

Every library the folders declare (talverin_subsystem / talverin_add_library) must appear in the list,
and each may depend only on libraries listed before it. Libraries that serve only tests (declared with
add_library beside them) are not layers and are not checked. Prints each mismatch and exits with 1.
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
    libraries = {}
    for path in root.rglob("CMakeLists.txt"):
        if "build" in path.relative_to(root).parts:
            continue
        text = path.read_text(encoding="utf-8")
        # Comments out, then each call as one string.
        text = re.sub(r"#[^\n]*", "", text)
        for match in re.finditer(r"talverin_(?:subsystem|add_library)\(([^)]*)\)", text):
            words = match.group(1).split()
            name = words[0]
            deps = []
            if "DEPS" in words:
                for word in words[words.index("DEPS") + 1:]:
                    if word in ("TEST_LIBS", "SOURCES", "DIRS", "LABEL"):
                        break
                    deps.append(word)
            libraries[name] = deps
    return libraries


def main():
    order = readme_layers()
    libraries = cmake_libraries()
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
    for problem in problems:
        print("layers: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
