#!/usr/bin/env bash
# The README's shell commands, extracted from README.md itself so that they
# cannot drift, run as written (tests/scripts/readme-commands.py): here the
# blocks that need no QEMU (e2e-readme-commands runs the others).
# Left out, each marked in the README with its reason: the two commands that
# install packages and build and test everything (scripts/demo, scripts/test),
# the build, benchmark and fuzzing commands, the synopses of commands (their
# placeholders are no commands), and the interactive boot menu in a terminal.
set -euo pipefail
work=$(mktemp -d "$ORVIA_BINARY_DIR/unit-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$ORVIA_SOURCE_DIR/tests/scripts/readme-commands.py" "$ORVIA_SOURCE_DIR/README.md" \
    "$work" host
