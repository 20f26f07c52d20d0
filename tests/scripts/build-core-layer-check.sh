#!/usr/bin/env bash
# The build's check of the core's layer: a core that calls a platform's hook
# passes; one that reaches a platform's variable or a helper that no hook
# header declares is refused with the object and the symbol named.
set -euo pipefail
nm=$(sed -n 's/^CMAKE_NM:FILEPATH=//p' "$ORVIA_BINARY_DIR/CMakeCache.txt")
check=(python3 "$ORVIA_SOURCE_DIR/cmake/check-core-layer.py" --nm "$nm")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
cat >hooks.h <<'C'
void platform_hook(int value);
C
cat >platform.cpp <<'C'
int gPlatformState;
void platform_hook(int value) { gPlatformState = value; }
void platform_helper() {}
C
cat >hook_call.cpp <<'C'
#include <string.h>
#include "hooks.h"
void core_work(char* buffer) { memset(buffer, 0, 4); platform_hook(1); }
C
cat >state_read.cpp <<'C'
extern int gPlatformState;
int core_peek() { return gPlatformState; }
C
cat >helper_call.cpp <<'C'
void platform_helper();
void core_help() { platform_helper(); }
C
for name in platform hook_call state_read helper_call; do
    clang++ -c "$name.cpp" -o "$name.o"
done
ar rcs libplatform.a platform.o
failures=0
expect() { # expect pass|FAULT-TEXT CORE-OBJECT...
    local want=$1 status=0
    shift
    rm -f libcore.a
    ar rcs libcore.a "$@"
    "${check[@]}" --core libcore.a --platform libplatform.a --hooks hooks.h 2>check.log ||
        status=$?
    if [ "$want" = pass ]; then
        [ "$status" -eq 0 ] && return
    elif [ "$status" -eq 1 ] && grep -qF -- "$want" check.log; then
        return
    fi
    echo "core of $*: expected '$want', the check exited $status:" >&2
    cat check.log >&2
    failures=$((failures + 1))
}
expect pass hook_call.o
expect "state_read.o: the core reaches into a platform: gPlatformState" hook_call.o state_read.o
expect "helper_call.o: the core reaches into a platform: platform_helper()" helper_call.o
exit "$failures"
