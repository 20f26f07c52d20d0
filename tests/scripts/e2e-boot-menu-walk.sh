#!/usr/bin/env bash
# On OVMF, the boot menu driven as a person drives it, through the firmware's
# terminal on the serial line (arrow keys, Home and End as the terminal's
# escape sequences): in the main menu to "Select boot volume", the older package
# state of the disk chosen there, back, "Safe mode" marked in "Select safe
# mode options", back, "Continue booting". The test kernel must then have
# been handed the safe-mode settings text and a boot volume message that
# names the older state.
set -euo pipefail
. "$ORVIA_SOURCE_DIR/tests/e2e/test-kernel-disk.sh" boot-menu-walk

# The older state holds the kernel and the modules like the latest one.
test_kernel_state "$work/old"
test_kernel_disk "$work/boot.img" --table gpt --old-state "2024-05-01_12:00:00:$work/old"

serial=$work/serial.log
missing=$work/missing
: >"$serial"

# Whether TEXT has been drawn after byte FROM of the serial line (grep reads
# it all: no broken pipe).
drawn_since() { tail -c +$(($1 + 1)) "$serial" | readable | grep -cF -- "$2" >/dev/null; }

up=$'\e[A' down=$'\e[B' home=$'\e[H' end=$'\e[F' escape=$'\e' enter=$'\r'
# The walk: a text to wait for on the screen, then the key to type. Each
# text is one the key before makes the menu draw: the item it selects, the
# menu it opens, the mark it sets. The main menu starts on its first item;
# choosing a state selects "Continue booting".
walk=(
    "Continue booting" "$down"
    "Select safe mode options" "$up"
    "Select boot volume (Current: Orvia)" "$enter"
    "Select Boot Volume" "$enter"
    "Select Orvia version" "$down"
    "2024-05-01 12:00:00" "$enter"
    "Orvia (Current: 2024-05-01 12:00:00)" "$escape"
    "Select boot volume (Current: Orvia (2024-05-01 12:00:00))" "$home"
    "Select boot volume (Current: Orvia (2024-05-01 12:00:00))" "$end"
    "Continue booting" "$up"
    "Reboot" "$up"
    "Select video mode" "$up"
    "Select debug options" "$up"
    "Select safe mode options" "$enter"
    "Safe Mode Options" "$down"
    "] Disable user add-ons" "$up"
    "] Safe mode" " "
    "[x] Safe mode" "$escape"
    "Select safe mode options" "b"
    "test kernel: " ""
)

# The keyboard: each key once the text before it is on the screen. A text
# that does not come is written to $missing, and the keys stop.
keys() {
    local until=$((SECONDS + 110)) from=0 i
    for ((i = 0; i < ${#walk[@]}; i += 2)); do
        until drawn_since $from "${walk[i]}"; do
            if [ $SECONDS -ge $until ] || drawn_since 0 "test kernel: "; then
                echo "${walk[i]}" >"$missing"
                return 0
            fi
            sleep 0.2
        done
        from=$(stat -c %s "$serial")
        printf '%s' "${walk[i + 1]}"
    done
}

status=0
keys | timeout 130 "$ORVIA_SOURCE_DIR/scripts/qemu-boot" --interactive --hold-space 20 \
    --timeout 120 --exit-status 33 --disk "$work/boot.img" >"$serial" 2>&1 || status=$?
fail() { readable <"$serial"; echo "FAIL: $1" >&2; exit 1; }
[ ! -s "$missing" ] || fail "not drawn after the key before it: \"$(cat "$missing")\""
[ $status -eq 0 ] || fail "the boot did not end in the test kernel's pass (status $status)"

readable <"$serial" >"$work/readable.log"
python3 - "$ORVIA_SOURCE_DIR/tests/e2e/compare-hand-off.py" "$work/readable.log" <<'PYTHON' ||
import runpy, sys, zlib
reader = runpy.run_path(sys.argv[1])
with open(sys.argv[2], errors="replace") as log:
    facts = reader["parse_kernel_facts"](log)
problems = list(facts["unreadable"])
text = b"safemode true\n"
settings = [entry for entry in facts["settings"] if entry["name"] == "/safemode/"]
if settings != [{"size": len(text), "crc32": zlib.crc32(text), "name": "/safemode/"}]:
    problems.append(f"safe-mode settings handed: {settings}, not {text!r} "
                    f"(size {len(text)}, crc32 {zlib.crc32(text):#x})")
state = reader["message_string"](facts["message"], b"packages state")
if state != b"state_2024-05-01_12:00:00":
    problems.append(f"packages state in the boot volume message: {state!r}")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
PYTHON
    fail "the test kernel was not handed what the menu chose"
