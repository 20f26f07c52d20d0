#!/usr/bin/env bash
# Seeds: a wrapped log and one whose text ends at the end of the data area.
set -euo pipefail
out=$1
printf '\x06\x00\x00\x00\x0a\x00\x00\x00\x50line one\nline two\x00\x01' >"$out/wrapped"
printf '\x02\x00\x00\x00\x06\x00\x00\x00\x04..abc\ndef' >"$out/to-end"
