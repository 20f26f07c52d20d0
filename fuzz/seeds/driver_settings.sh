#!/usr/bin/env bash
# Texts that use every rule of the format.
set -euo pipefail
out=$1
printf 'a 1\nb = 2 3; c=d=e # comment\n' > "$out/lines"
printf 'block {\n\tinner "two words" a\\ b\n\tdeep { leaf }\n}\n' > "$out/blocks"
printf "mode 1024 768 32\nquote 'single' \"dq\\\"x\"\n" > "$out/quotes"
