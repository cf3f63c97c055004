#!/usr/bin/env python3
"""Holds the code to the include order docs/ARCHITECTURE.md states: each folder of src/ includes
only itself and the folders listed before it there, and the page lists every folder of src/.

    include_order.py REPOSITORY
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
LIST_ITEM = re.compile(r"^\d+\.\s+`([a-z0-9_]+)/`", re.MULTILINE)
MARKER = "<!-- include order:"


def stated_order(page):
    """The folder names of the numbered list after the include-order marker, bottom first."""
    text = page.read_text(encoding="utf-8")
    at = text.find(MARKER)
    if at < 0:
        sys.exit(f"{page}: no include-order list (a line starting {MARKER!r})")
    section = text[at:].split("\n## ", 1)[0]
    return LIST_ITEM.findall(section)


def violations(src, order):
    rank = {folder: i for i, folder in enumerate(order)}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".c", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        for include in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = include.split("/", 1)[0] if "/" in include else folder
            if target in rank and rank[target] > rank[folder]:
                yield f"{path.relative_to(src.parent)}: includes {include} ({target}/ stands above {folder}/)"


def main():
    repository = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    src = repository / "src"
    order = stated_order(repository / "docs" / "ARCHITECTURE.md")
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    problems = [f"src/{f}/ is not in the page's include order" for f in sorted(folders - set(order))]
    problems += [f"the page lists {f}/, which src/ does not have" for f in order if f not in folders]
    problems += list(violations(src, order))
    for problem in problems:
        print(problem)
    print(f"{len(order)} folders in order, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
