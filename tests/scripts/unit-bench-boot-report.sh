#!/usr/bin/env bash
# The boot benchmark keeps a boot of ours only when the test kernel's check of
# the modules passed (or failed only for the build's own test modules, which
# the bench's disks do not hold) and the kernel was handed every module of
# the disk: a boot that left modules out would be timed as a faster one. Its
# targets name what a run left out as not measured.
set -euo pipefail
cd "$ORVIA_SOURCE_DIR/bench"
python3 -B - <<'PY'
import boot

def serial(check, handed):
    """The test kernel's lines after its first one: the check of the modules,
    a line for each module handed over, the verdict."""
    text = b"test kernel: entered on processor 0\r\ncheck modules: " + check + b"\r\n"
    for i in range(handed):
        text += (b"handed module text 0xffffffff82010000 0x1 data 0xffffffff82011000 0xa000 "
                 b"entry 0xffffffff82010000 dynamic 0xffffffff82011000 0x130 symbols 18 "
                 b"name module_%03d\r\n" % i)
    return text + b"test kernel: FAIL\r\n"

missing = b"FAILED: test_module_tables loaded 0 times"
cases = [
    ("every module, only the test modules missing", serial(missing, 3), None),
    ("every module, the check passed", serial(b"ok: 3 modules, 42 relocations applied", 3),
     None),
    ("a module left out", serial(missing, 2), "the kernel was handed 2 of the 3 modules"),
    ("a module relocated wrongly", serial(b"FAILED: module_001: relocation at 0x10", 3),
     "check of the modules failed"),
    ("no check", serial(b"", 3).replace(b"check modules: \r\n", b""),
     "check of the modules failed"),
]
failures = 0
for what, text, refusal in cases:
    try:
        boot.check_modules("disk.img", text, 3)
        message = None
    except SystemExit as stop:
        message = str(stop)
    if (refusal is None) != (message is None) or (refusal and refusal not in message):
        print("FAILED: %s: expected %s, got %s" % (what, refusal or "no refusal",
                                                 message or "no refusal"))
        failures += 1

import contextlib, io
report = io.StringIO()
with contextlib.redirect_stdout(report):
    boot.print_targets({}, boot.CLASSES[:1], boot.STORAGE[:1], boot.DISKS,
                       [layout for layout, _ in boot.LAYOUTS], [], {}, False)
left_out = [line.strip() for line in report.getvalue().splitlines() if "left out" in line]
expected = ["not measured: class modules, kernel (left out by --class)",
            "not measured: storage zlib, plain (left out by --storage)"]
if left_out != expected:
    print("FAILED: the targets of a run of one class and storage kind name %s as left out, "
          "expected %s" % (left_out, expected))
    failures += 1
raise SystemExit(1 if failures else 0)
PY
