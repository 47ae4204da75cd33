#!/usr/bin/env python3
"""Every link between the pages goes somewhere: README.md and docs/*.md
link to files that exist and to headings those files have, every guide page
is linked from README.md (one step from the front page), and every guide
page is installed with the program. And every file the pages name in
`code` (a path in the tree, or a source file's name) is there: a file
renamed or moved shows here.

    doc_links_test.py <source dir>
"""
import glob
import os
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
pages = [root / "README.md", *sorted((root / "docs").glob("*.md"))]
problems = []


def anchors(path):
    """The anchors GitHub makes of a page's headings."""
    out = set()
    in_code = False
    for line in path.read_text().splitlines():
        if line.startswith("```"):
            in_code = not in_code
        if in_code or not line.startswith("#"):
            continue
        text = line.lstrip("#").strip().lower()
        slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        out.add(slug)
    return out


def links(path):
    in_code = False
    for number, line in enumerate(path.read_text().splitlines(), start=1):
        if line.startswith("```"):
            in_code = not in_code
        if in_code:
            continue
        # A link's text may wrap onto the next line; its target does not.
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            yield number, target


for page in pages:
    for number, target in links(page):
        if re.match(r"[a-z]+:", target):
            continue  # a URL: not this test's business
        file_part, _, anchor = target.partition("#")
        linked = (page.parent / file_part).resolve() if file_part else page
        where = f"{page.relative_to(root)}:{number}: {target}"
        if not linked.exists():
            problems.append(f"{where}: no such file")
        elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
            problems.append(f"{where}: no such heading in {linked.name}")

readme_targets = {t.partition("#")[0] for _, t in links(root / "README.md")}
cmake = (root / "CMakeLists.txt").read_text()
for page in pages[1:]:
    name = f"docs/{page.name}"
    if name not in readme_targets:
        problems.append(f"README.md does not link to {name}")
    if page.name != "DESIGN.md" and name not in cmake:
        problems.append(f"{name} is not among the installed pages (CMakeLists.txt)")

# The files the pages name.
TOP = ("app", "link", "dbf", "platform", "tools", "tests", "scripts", "cmake", "bench", "fuzz", "docs", "man",
       "windows", "po", "samples", ".ci")
names = set()
for top, dirs, files in os.walk(root):
    dirs[:] = [d for d in dirs if not d.startswith(("build", "."))]  # build trees, .git
    names.update(files)
for page in pages:
    for number, line in enumerate(page.read_text().splitlines(), start=1):
        for named in re.findall(r"`([A-Za-z0-9_./*<>-]+)`", line):
            named = named.rstrip(".,:;")
            where = f"{page.relative_to(root)}:{number}: {named}"
            if named.startswith(tuple(d + "/" for d in TOP)):
                pattern = re.sub(r"<[^>]*>", "*", named)
                if not glob.glob(str(root / pattern)):
                    problems.append(f"{where}: no such file or directory")
            elif re.fullmatch(r"[A-Za-z0-9_-]+\.(cpp|h|c)", named) and named not in names:
                problems.append(f"{where}: no source file of that name")

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
