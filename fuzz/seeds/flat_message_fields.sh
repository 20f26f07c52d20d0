#!/usr/bin/env bash
# The flat message's seeds: the listing reads the same format.
set -euo pipefail
"$(dirname "$0")/kmessage.sh" "$1"
