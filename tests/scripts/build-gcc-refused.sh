#!/usr/bin/env bash
# Configuring with gcc must stop at once with a message that says how to use
# clang, instead of failing deep in the build of the EFI image.
set -uo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
output=$(CC=gcc CXX=g++ cmake -S "$ORVIA_SOURCE_DIR" -B "$scratch/build" -G Ninja 2>&1)
status=$?
if [ "$status" -eq 0 ]; then
    echo "configuring with gcc succeeded; expected it to be refused" >&2
    exit 1
fi
if ! grep -q "CC=clang CXX=clang++ cmake" <<<"$output"; then
    echo "configuring with gcc failed without saying how to use clang:" >&2
    echo "$output" >&2
    exit 1
fi
echo "refused as expected:"
grep -A5 "CMake Error" <<<"$output"
