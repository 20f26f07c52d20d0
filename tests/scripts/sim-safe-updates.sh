#!/usr/bin/env bash
# Safe updates on the simulated machine, the disk written by the loader
# between boots: a latest state that never gets marked good is booted on
# trial three times, one try each, then the state marked good before boots
# instead and its kernel finds the fallback in the boot-volume message
# (orvia-boot volume tells each next boot beforehand);
# marking the latest state good ends the trial; a one-shot boot of the older
# state comes once, then the default again; a store whose newer record was
# cut short boots as the older record says; the kernel settings'
# state_tries sets the number of tries; a disk the loader cannot write boots
# the good state without a try.
set -euo pipefail
. "$ORVIA_SOURCE_DIR/tests/e2e/test-kernel-disk.sh" sim-safe-updates
tool=$ORVIA_BINARY_DIR/orvia-boot
test_kernel_state "$work/old"
disk=$work/disk.img
test_kernel_disk "$disk" --old-state "2024-05-01_12:00:00:$work/old"
old=state_2024-05-01_12:00:00

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# LABEL STATE LINE...: one boot that writes the disk; the kernel passes, the
# message names STATE (latest: no "packages state") and the report holds
# each LINE.
boot() {
    local label=$1 state=$2
    shift 2
    local report
    report=$("$tool" boot --write "$disk") || fail "$label: the boot failed"
    grep -qx 'verdict: PASS' <<<"$report" || fail "$label: no PASS"
    if [[ $state == latest ]]; then
        grep -q 'packages state (CSTR)' <<<"$report" && fail "$label: an older state booted"
    else
        grep -qF "packages state (CSTR): \"$state\"" <<<"$report" || fail "$label: $state did not boot"
    fi
    for line in "$@"; do
        grep -qF -- "$line" <<<"$report" || fail "$label: no line \"$line\""
    done
    if [[ " $* " != *"state fallback"* ]] && grep -q 'state fallback' <<<"$report"; then
        fail "$label: a fallback"
    fi
}

# DISK LINE: orvia-boot volume shows the line about the next boot.
next_boot() {
    "$tool" volume "$1" | grep -qF -- "  next boot: $2" || fail "volume: no \"next boot: $2\""
}

# Without a record nothing is on trial.
boot "no store" latest "state store: no record; booting the latest state"

"$tool" state mark-good "$disk" --state "$old" >/dev/null
next_boot "$disk" "latest (trial): the latest state has not booted to the end: it boots on trial, try 1 of 3"
# A disk the loader cannot write takes no try: the good state boots, and the
# report's package state section says why.
report=$("$tool" boot "$disk") || fail "write-protected: the boot failed"
grep -qF "packages state (CSTR): \"$old\"" <<<"$report" || fail "write-protected: $old did not boot"
grep -A2 '^package state:' <<<"$report" |
    grep -qF "  booting state \"$old\": the try of state \"latest\" cannot be counted" ||
    fail "write-protected: no package state line"
next_boot "$disk" "latest (trial): the latest state has not booted to the end: it boots on trial, try 1 of 3"
for left in 2 1 0; do
    boot "trial, $left left" latest "booting the latest state on trial, $left of 3 tries left"
done
next_boot "$disk" "$old (fallback)"
"$tool" volume "$disk" | grep -qF "  trial: latest, 3 tries taken" || fail "volume: not 3 tries taken"
for round in 1 2; do
    boot "fallback $round" "$old" \
        "booting state \"$old\": state \"latest\" did not boot to the end in 3 tries" \
        'state fallback (BOOL): true' 'state fallback from (CSTR): "latest"' \
        "fell back from latest"
done

"$tool" state mark-good "$disk" >/dev/null
boot "marked good" latest "state store: booting the latest state"

"$tool" state boot-once "$disk" 2024-05-01_12:00:00 >/dev/null
next_boot "$disk" "$old (once)"
boot "once" "$old" "state store: booting state \"$old\" once"
boot "after once" latest "state store: booting the latest state"

# A one-shot of the older state written last, then its slot cut in the
# middle: the record before it stands, the latest state boots.
slot=$("$tool" state boot-once "$disk" "$old" | sed -n 's/.*in slot \([01]\))$/\1/p')
[[ $slot == [01] ]] || fail "the one-shot names no slot"
store=/UNKNOWN/EFI/BOOT/STATES.BIN
"$tool" cat "$disk" "$store" >"$work/store"
[[ $(stat -c %s "$work/store") == 1024 ]] || fail "the store is not 1024 bytes"
printf 'torn' | dd of="$work/store" bs=1 seek=$((slot * 512 + 300)) conv=notrunc status=none
"$tool" put "$disk" "$store" <"$work/store"
boot "torn one-shot" latest "state store: booting the latest state"

printf 'state_tries 1\n' >"$work/settings"
test_kernel_disk "$disk" --old-state "2024-05-01_12:00:00:$work/old" --settings "kernel=$work/settings"
"$tool" state mark-good "$disk" --state "$old" >/dev/null
"$tool" volume "$disk" | grep -qF 'STATES.BIN, 1 tries' || fail "volume: not 1 try"
boot "one try" latest "booting the latest state on trial, 0 of 1 tries left"
boot "after one try" "$old" "did not boot to the end in 1 tries" 'state fallback (BOOL): true'

if ((failures > 0)); then
    echo "$failures failures"
    exit 1
fi
echo "safe updates: all boots as expected"
