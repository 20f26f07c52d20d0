#!/usr/bin/env bash
# A short fuzzing run of one target: seeds from the corpus directory and from
# the target's seed script, then the given number of seconds of fuzzing.
set -euo pipefail
binary=$1 name=$2 seconds=$3
here=$(cd "$(dirname "$0")" && pwd)
work="$ORVIA_BINARY_DIR/fuzz-work/$name"
rm -rf "$work" && mkdir -p "$work/corpus"
[ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$work/corpus/"
[ -x "$here/seeds/$name.sh" ] && "$here/seeds/$name.sh" "$work/corpus"
cd "$work"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 corpus
