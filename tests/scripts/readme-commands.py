#!/usr/bin/env python3
"""Runs the shell commands of README.md, taken from the README itself.

    readme-commands.py README WORK_DIR host|e2e

Every ```sh block is run, in the README's order, with bash (-e, pipefail)
in WORK_DIR (empty), which it first makes into what the README's commands
expect to find in the repository's top directory (ORVIA_SOURCE_DIR, with
ORVIA_BINARY_DIR as build/ and on PATH; see make_work_dir). A block is marked by an HTML comment
on the line just before its fence, which a reader of the README never sees:

    <!-- readme-test: not run: REASON -->   left out (a synopsis, an install...)
    <!-- readme-test: e2e -->               run only by the e2e test (QEMU)
    <!-- readme-test: e2e, status N -->     ... where the last command ends with N

Unmarked blocks run in the host test and must end with status 0. Paths
below /tmp/ are moved below WORK_DIR/tmp/, so that runs side by side do not
meet. Each block is listed with what became of it; the exit status is 1 when
a block that ran failed, or when the README has no block to run.
"""
import os
import re
import shutil
import subprocess
import sys

MARKER = re.compile(r"^\s*<!-- readme-test: (.*) -->\s*$")
FENCE = re.compile(r"^(\s*)```(\S*)\s*$")


def blocks(lines):
    """(line number, marker text or None, the block's text) of every sh block."""
    number = 0
    while number < len(lines):
        fence = FENCE.match(lines[number])
        if not fence:
            number += 1
            continue
        indent, language = fence.group(1), fence.group(2)
        start = number
        body = []
        number += 1
        while number < len(lines) and not FENCE.match(lines[number]):
            body.append(lines[number][len(indent):] if lines[number].startswith(indent) else lines[number])
            number += 1
        number += 1
        if language != "sh":
            continue
        marker = MARKER.match(lines[start - 1]) if start > 0 else None
        yield start + 1, marker.group(1) if marker else None, "\n".join(body) + "\n"


def kind_and_status(marker):
    """("host" or "e2e" or None for not run, expected status, reason)."""
    if marker is None:
        return "host", 0, ""
    if marker.startswith("not run: "):
        return None, 0, marker[len("not run: "):]
    match = re.fullmatch(r"e2e(?:, status (\d+))?", marker)
    if not match:
        raise SystemExit(f"unknown readme-test marker: {marker}")
    return "e2e", int(match.group(1) or 0), ""


def make_work_dir(source, binary, work):
    """The repository's top directory as the README's commands see it, with
    build/ the build being tested, and the images the README names as a
    user's own: disk.img (orvia-mkdisk with the test kernel and its modules)
    and boot.img (a gzip-compressed tar archive holding system/)."""
    for name in os.listdir(source):
        if name != "build":
            os.symlink(os.path.join(source, name), os.path.join(work, name))
    os.symlink(binary, os.path.join(work, "build"))
    os.makedirs(os.path.join(work, "tmp"))
    kernel = os.path.join(binary, "test-kernel", "kernel_x86_64")
    modules = []
    for module in ("test_module_exports", "test_module_tables", "test_module_stripped"):
        modules += ["--module", "boot=" + os.path.join(binary, "test-kernel", "modules", module)]
    subprocess.run([os.path.join(binary, "orvia-mkdisk"), "-o", os.path.join(work, "disk.img"),
                    "--kernel", kernel] + modules, check=True, stdout=subprocess.DEVNULL)
    tree = os.path.join(work, "tmp", "boot-image-tree")
    os.makedirs(os.path.join(tree, "system"))
    shutil.copy(kernel, os.path.join(tree, "system"))
    subprocess.run(["tar", "-czf", os.path.join(work, "boot.img"), "-C", tree, "system"],
                   check=True)


def main():
    readme, work, wanted = sys.argv[1], sys.argv[2], sys.argv[3]
    source, binary = os.environ["ORVIA_SOURCE_DIR"], os.environ["ORVIA_BINARY_DIR"]
    make_work_dir(source, binary, work)
    environment = dict(os.environ, PATH=binary + os.pathsep + os.environ["PATH"])
    lines = open(readme, encoding="utf-8").read().split("\n")
    name = os.path.basename(readme)
    ran = failed = 0
    for number, marker, text in blocks(lines):
        kind, expected, reason = kind_and_status(marker)
        first = text.split("\n", 1)[0]
        if kind is None:
            print(f"{name}:{number}: left out ({reason}): {first}")
            continue
        if kind != wanted:
            print(f"{name}:{number}: {kind} test: {first}")
            continue
        script = re.sub(r"(?<![\w.$/-])/tmp/", work + "/tmp/", text)
        result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=work,
                                env=environment, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=600)
        ran += 1
        if result.returncode == expected:
            print(f"{name}:{number}: ran, status {result.returncode}: {first}")
            continue
        failed += 1
        output = result.stdout.decode(errors="replace")
        print(f"{name}:{number}: FAILED, status {result.returncode}, expected {expected}:\n"
              f"{text}--- output (last 60 lines):\n" + "\n".join(output.split("\n")[-60:]))
    if ran == 0:
        print(f"FAILED: no {wanted} block of {readme} ran")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
