#!/usr/bin/env bash
# The test kernel and modules, as readelf sees them: one executable and one
# writable load segment and a dynamic section each, no undefined symbols; the
# kernel linked at the kernel base with a relocation of every type the loader
# handles, entered at _start, its segment symbols agreeing with its program
# headers; the stripped module without a symbol table, the others with one.
set -euo pipefail
dir="$ORVIA_BINARY_DIR/test-kernel"
python3 - "$dir" <<'PY'
import re, subprocess, sys

directory = sys.argv[1]
failures = []

def readelf(path, *options):
    return subprocess.run(["readelf", "-W", *options, path], check=True,
                          capture_output=True, text=True).stdout

def check(condition, message):
    if not condition:
        failures.append(message)

def segments(path):
    found = []
    for line in readelf(path, "-l").splitlines():
        fields = line.split()
        if fields and fields[0] in ("LOAD", "DYNAMIC", "INTERP", "PHDR", "GNU_STACK"):
            # Type Offset VirtAddr PhysAddr FileSiz MemSiz Flags... Align
            flags = "".join(f for f in fields[6:-1])
            found.append((fields[0], int(fields[2], 16), int(fields[5], 16), flags))
    return found

def symbols(path):
    table = {}
    for line in readelf(path, "-s").splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[0] != "Num:":
            table[fields[7]] = (int(fields[1], 16), fields[6])
    return table

def check_image(path, base):
    kinds = segments(path)
    check([k[0] for k in kinds] == ["LOAD", "LOAD", "DYNAMIC"], f"{path}: segments {kinds}")
    text = [k for k in kinds if k[0] == "LOAD" and "E" in k[3]]
    data = [k for k in kinds if k[0] == "LOAD" and "W" in k[3]]
    check(len(text) == 1 and len(data) == 1, f"{path}: no single text and data segment: {kinds}")
    check(text and text[0][1] == base, f"{path}: text not linked at {base:#x}")
    entry = int(re.search(r"Entry point address:\s+(0x[0-9a-f]+)", readelf(path, "-h")).group(1), 16)
    check(text and text[0][1] <= entry < text[0][1] + text[0][2], f"{path}: entry {entry:#x}")
    undefined = [l for l in readelf(path, "--dyn-syms").splitlines()
                 if " UND " in l and not re.match(r"\s*0:", l)]
    check(not undefined, f"{path}: undefined symbols {undefined}")
    return kinds, entry

def relocation_types(path):
    return set(re.findall(r"\bR_X86_64_[A-Z_0-9]+", readelf(path, "-r")))

kernel = f"{directory}/kernel_x86_64"
kinds, entry = check_image(kernel, 0xFFFFFFFF80000000)
types = relocation_types(kernel)
wanted = {"R_X86_64_NONE", "R_X86_64_64", "R_X86_64_PC32", "R_X86_64_GLOB_DAT",
          "R_X86_64_JUMP_SLOT", "R_X86_64_RELATIVE"}
check(types == wanted, f"kernel relocation types {sorted(types)}")
dynamic = readelf(kernel, "-d")
check(re.search(r"\(PLTREL\)\s+RELA$", dynamic, re.M) and "(JMPREL)" in dynamic and "(RELA)" in dynamic,
      "kernel dynamic section lacks RELA or JMPREL tables")
table = symbols(kernel)
check(table.get("_start", (None,))[0] == entry, "kernel entry is not _start")
text, data, segment = kinds[0], kinds[1], kinds[2]
for name, value in [("__text_segment_start", text[1]), ("__text_segment_end", text[1] + text[2]),
                    ("__data_segment_start", data[1]), ("__data_segment_end", data[1] + data[2]),
                    ("_DYNAMIC", segment[1]), ("__dynamic_end", segment[1] + segment[2])]:
    check(table.get(name, (None,))[0] == value, f"kernel {name} is not {value:#x}")
print(f"kernel: entry {entry:#x}, relocation types {' '.join(sorted(types))}")

for module, has_symbols in [("test_module_exports", True), ("test_module_tables", True),
                            ("test_module_stripped", False)]:
    path = f"{directory}/modules/{module}"
    check_image(path, 0)
    sections = readelf(path, "-S")
    check((" .symtab " in sections) == has_symbols, f"{module}: symbol table {not has_symbols}")
    check(relocation_types(path) - wanted == set(), f"{module}: unhandled relocation types")
    print(f"{module}: relocation types {' '.join(sorted(relocation_types(path)))}")

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
PY
