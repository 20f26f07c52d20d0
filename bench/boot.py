#!/usr/bin/env python3
"""Boot time in QEMU: from the firmware starting to read the loader (OVMF's
"loading Boot" line on the serial port) to the kernel's first line, for disks
of three payload classes, each as a zstd package, a zlib package and a plain
volume, each disk attached by AHCI, virtio-blk and NVMe; each of the three
also in a layout our tools do not write (OFS with 2048-byte blocks and
fragmented files, modules with a one-byte text segment and their bytes in a
data segment, packages whose heap holds the files in another order than
their directory lists them). TCG, one vCPU, QEMU pinned to one host CPU, the guest's memory allocated
before it starts (the host's cost of a first touch of guest memory, a few ms
for each fresh 2 MiB in some runs and not in others, is no part of either
loader), a fresh copy of the firmware's variables for every run. Prints median, minimum
and maximum per disk and the loader's own phase times (the median of each
phase); the test kernel's check of the modules must pass and it must be
handed every module of the disk. Each payload is
also booted by the distribution's GRUB (a standalone image on the EFI system
partition) reading it from that partition and from an ext2 partition of 4 KiB blocks, with
multiboot2 and module2: a 32-bit stub kernel of the same size that prints the
same first line stands in for the kernel; its verdict line (the multiboot2
magic, the number of modules and their bytes) must match the payload. Prints
the ratio of our time to the faster GRUB's on the same attachment with and
without the boot-key stall, the marginal cost of one more module and of one
more kernel MiB per storage kind (from the medians without the stall), the
loader's peak memory (its log's memory line) for each disk, the sizes of
both EFI images, and last each target with the value measured and whether
it is met."""

import argparse
import json
import os
import re
import select
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# key, name, kernel size, module count; modules are 40 KiB each.
CLASSES = [
    ("small", "2 MiB kernel, 60 modules", 2 << 20, 60),
    ("modules", "2 MiB kernel, 200 modules", 2 << 20, 200),
    ("kernel", "20 MiB kernel, 60 modules", 20 << 20, 60),
]
MODULE_SIZE = 40 << 10
STORAGE = [("zstd", ["--compression", "zstd"]), ("zlib", ["--compression", "zlib"]),
           ("plain", ["--plain"])]
# How the disk is attached: the controller QEMU gives it, which OVMF boots from.
DISKS = [("ahci", ["-device", "ide-hd,drive=boot,bootindex=0"]),
         ("virtio", ["-device", "virtio-blk-pci,drive=boot,bootindex=0"]),
         ("nvme", ["-device", "nvme,serial=orvia,drive=boot,bootindex=0"])]
# Disks as orvia-mkdisk writes them, or laid out as other writers may.
LAYOUTS = [("ours", "as orvia-mkdisk writes them"),
           ("foreign", "OFS with 2048-byte blocks and fragmented files, modules with a one-byte "
            "text segment and their bytes in a data segment, packages whose heap holds the "
            "files in a shuffled order")]
# Where GRUB reads the payload from: its EFI system partition, or ext2.
GRUB_FILE_SYSTEMS = ["fat", "ext2"]
FIRMWARE_START = b"loading Boot"
KERNEL_FIRST_LINE = b"test kernel: entered on processor 0"
PHASE_LINE = re.compile(rb"boot time: (.+?) +([0-9]+\.[0-9]{3}) ms, at")
MEMORY_LINE = re.compile(rb"memory: heap high-water mark ([0-9]+) of [0-9]+ bytes; firmware pages "
                         rb"at most ([0-9]+) at once(.*?)\r?\n")
MEMORY_TYPE = re.compile(rb", ([^,(]+?) ([0-9]+) \([0-9]+ held now\)")
# Real machine code for the padding, so that it compresses as a kernel does.
PAD_SOURCE = "/usr/bin/qemu-system-x86_64"
# The test kernel's check of the modules: every module's record and
# relocations. The bench's modules have names of their own, so the build's
# test modules are missing, which it says only once every module passed.
MODULES_CHECK = re.compile(rb"check modules: (ok|FAILED)(?:: (.*?))?\r?\n")
TEST_MODULES_MISSING = re.compile(rb"test_module_[a-z]+ loaded 0 times")
# Then it lists what it was handed, a line for each module, and ends with its
# verdict. The check above holds only the modules that were handed over: a
# module the loader left out without a word would make the boot look faster,
# so the bench's modules are counted in that list.
HANDED_MODULE = re.compile(rb"handed module .* name module_[0-9]+\r?\n")
KERNEL_VERDICT = re.compile(rb"test kernel: (PASS|FAIL)\r?\n")
# What boots of ours must reach: against the faster GRUB on the same disk,
# without the key wait and with the key window (by class), and the marginal
# costs in ms.
RATIO_WITHOUT_WAIT = 0.5
RATIO_WITH_WAIT = {"small": 2.0, "modules": 0.8, "kernel": 0.8}
MARGINAL_TARGETS = {"module": 0.3, "kernel MiB": 8.0}


def link_command(build, image):
    """The build's own link command of a test image, as an argument list."""
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", image],
                              check=True, capture_output=True, text=True).stdout
    line = commands.strip().splitlines()[-1]
    return shlex.split(line.split("&&")[-1])


def pad_bytes(size):
    with open(PAD_SOURCE, "rb") as source:
        data = source.read()
    return (data * (size // len(data) + 1))[:size]


PT_LOAD = 1
PF_X = 1
# A module as other writers may link it: the text segment is the entry
# function's one byte, everything else (the other code, the dynamic tables,
# the data and the padding) is in the data segment.
FOREIGN_MODULE_SCRIPT = """PHDRS
{
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
    dynamic PT_DYNAMIC FLAGS(6);
}
SECTIONS
{
    .text : { KEEP(*(.text.%s)) } :text
    . = ALIGN(4096);
    .data : { *(.text .text.*) *(.plt) *(.plt.got) *(.iplt) *(.rodata .rodata.*) } :data
    .dynsym : { *(.dynsym) }
    .dynstr : { *(.dynstr) }
    .hash : { *(.hash) }
    .gnu.hash : { *(.gnu.hash) }
    .rela.dyn : { *(.rela.*) }
    .dynamic : { *(.dynamic) } :data :dynamic
    .got : { *(.got) *(.got.plt) *(.igot) *(.igot.plt) } :data
    .data.rest : { *(.data .data.* .data.rel.ro .data.rel.ro.*) }
    .bss : { *(.bss .bss.* COMMON) }
    /DISCARD/ : { *(.note.GNU-stack) *(.note.gnu.property) *(.eh_frame) *(.eh_frame_hdr)
                  *(.interp) *(.comment) }
}
"""


def text_segment_sizes(path):
    """The file sizes of the ELF64 image's executable load segments."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<Q", data, 0x20)
    entry_size, count = struct.unpack_from("<HH", data, 0x36)
    sizes = []
    for i in range(count):
        kind, flags, _, _, _, file_size = struct.unpack_from("<IIQQQQ", data,
                                                             offset + i * entry_size)
        if kind == PT_LOAD and flags & PF_X:
            sizes.append(file_size)
    return sizes


def padded_image(build, image, size, work, name, section='.text.entry,"ax"', foreign=False):
    """The test image relinked with code-like padding in its text segment (or
    in another section) so that the file is `size` bytes; `foreign` links it
    as FOREIGN_MODULE_SCRIPT lays a module out."""
    command = link_command(build, image)
    out = os.path.join(work, name)
    at = command.index("-o")
    command[at + 1] = out
    if foreign:
        script = out + ".ld"
        with open(script, "w") as f:
            f.write(FOREIGN_MODULE_SCRIPT % command[command.index("-e") + 1])
        command[command.index("-T") + 1] = script
    subprocess.run(command, check=True)
    missing = size - os.path.getsize(out)
    if missing > 0:
        command.append(padding_object(work, name, missing, section))
        subprocess.run(command, check=True)
    if foreign and text_segment_sizes(out) != [1]:
        sys.exit("bench boot: %s: the text segments hold %s bytes, not one byte" %
                 (out, text_segment_sizes(out)))
    return out


def padding_object(work, name, size, section):
    """An object of `size` bytes of code-like padding in `section`."""
    pad = os.path.join(work, name + ".pad")
    with open(pad, "wb") as f:
        f.write(pad_bytes(size))
    source = os.path.join(work, name + ".S")
    with open(source, "w") as f:
        # An exported symbol keeps the padding through the link's garbage
        # collection in any section.
        f.write('.section %s,@progbits\n.globl bench_padding\nbench_padding:\n.incbin "%s"\n'
                '.section .note.GNU-stack,"",@progbits\n' % (section, pad))
    subprocess.run(["clang", "-c", source, "-o", source + ".o"], check=True)
    return source + ".o"


# A multiboot2 kernel for GRUB: the header, then code that writes the test
# kernel's first line to the serial port (the time to here is what counts),
# then its verdict: whether GRUB's magic is there, how many modules GRUB
# handed over and their bytes.
STUB_SOURCE = r"""
.section .multiboot, "a"
.align 8
header_start:
.long 0xe85250d6
.long 0
.long header_end - header_start
.long -(0xe85250d6 + (header_end - header_start))
.short 0, 0
.long 8
header_end:
.section .text, "ax"
.code32
.globl _start
_start:
    mov $stack_top, %esp
    mov %eax, %edi
    mov %ebx, %ebp
    mov $first_line, %esi
    call print
    cmp $0x36d76289, %edi
    jne bad_magic
    xor %edi, %edi
    xor %ecx, %ecx
    lea 8(%ebp), %ebx
tag:
    mov (%ebx), %eax
    test %eax, %eax
    jz tags_done
    cmp $3, %eax
    jne next_tag
    inc %edi
    mov 12(%ebx), %eax
    sub 8(%ebx), %eax
    add %eax, %ecx
next_tag:
    mov 4(%ebx), %eax
    add $7, %eax
    and $-8, %eax
    add %eax, %ebx
    jmp tag
tags_done:
    push %ecx
    mov $modules_line, %esi
    call print
    mov %edi, %eax
    call print_decimal
    mov $bytes_text, %esi
    call print
    pop %eax
    call print_decimal
    mov $line_end, %esi
    call print
    jmp done
bad_magic:
    mov $bad_magic_line, %esi
    call print
done:
    cli
    hlt
    jmp done

# The string at %esi.
print:
    movb (%esi), %al
    test %al, %al
    jz printed
    call put
    inc %esi
    jmp print
printed:
    ret

# The character in %al.
put:
    push %eax
    mov $0x3fd, %dx
wait:
    inb %dx, %al
    test $0x20, %al
    jz wait
    pop %eax
    mov $0x3f8, %dx
    outb %al, %dx
    ret

# %eax in decimal.
print_decimal:
    mov $10, %ebx
    xor %ecx, %ecx
divide:
    xor %edx, %edx
    div %ebx
    push %edx
    inc %ecx
    test %eax, %eax
    jnz divide
digits:
    pop %eax
    add $48, %al
    push %ecx
    call put
    pop %ecx
    loop digits
    ret

first_line:
    .asciz "test kernel: entered on processor 0\r\n"
modules_line:
    .asciz "stub kernel: modules "
bytes_text:
    .asciz " bytes "
line_end:
    .asciz "\r\n"
bad_magic_line:
    .asciz "stub kernel: not entered by a multiboot2 loader\r\n"
.section .pad, "a"
.incbin "%s"
.section .bss
.align 16
.skip 4096
stack_top:
.section .note.GNU-stack, "", @progbits
"""
STUB_SCRIPT = """ENTRY(_start)
PHDRS
{
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}
SECTIONS
{
    . = 0x100000;
    .text : { KEEP(*(.multiboot)) *(.text) *(.pad) } :text
    . = ALIGN(4096);
    .bss : { *(.bss) } :data
}
"""
STUB_VERDICT = re.compile(rb"stub kernel: modules ([0-9]+) bytes ([0-9]+)\r?\n")


def stub_kernel(work, size):
    out = os.path.join(work, "stub_%d" % size)
    pad = out + ".pad"
    with open(pad, "wb") as f:
        f.write(pad_bytes(max(size - 8192, 0)))
    with open(out + ".S", "w") as f:
        f.write(STUB_SOURCE.replace("%s", pad))
    with open(out + ".ld", "w") as f:
        f.write(STUB_SCRIPT)
    subprocess.run(["as", "--32", out + ".S", "-o", out + ".o"], check=True)
    subprocess.run(["ld", "-m", "elf_i386", "-T", out + ".ld", "-o", out, out + ".o"], check=True)
    return out


def run_quiet(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def image_file(path, mib):
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as f:
        f.truncate(mib << 20)


def grub_disk(work, kernel, module, count, file_system):
    """A GUID-partitioned disk whose EFI system partition holds a standalone
    GRUB as EFI/BOOT/BOOTX64.EFI; the kernel and the modules are on that
    partition too ("fat"), or on an ext2 partition of 4 KiB blocks beside it
    ("ext2"), as a distribution's /boot is."""
    config = os.path.join(work, "grub.cfg")
    with open(config, "w") as f:
        f.write("set timeout=0\nsearch --no-floppy --set=root --file /orvia/kernel\n"
                "multiboot2 /orvia/kernel\n")
        for i in range(count):
            f.write("module2 /orvia/modules/module_%03d\n" % i)
        f.write("boot\n")
    image = os.path.join(work, "grub.efi")
    grub_modules = "part_gpt fat ext2 multiboot2 search search_fs_file"
    run_quiet("grub-mkstandalone", "-O", "x86_64-efi", "-o", image,
              "--install-modules=normal " + grub_modules, "--modules=" + grub_modules,
              "--locales=", "--fonts=", "--themes=", "boot/grub/grub.cfg=" + config)
    payload_mib = (os.path.getsize(kernel) + count * MODULE_SIZE) // (1 << 20) + 40
    esp_mib = (os.path.getsize(image) >> 20) + 40 + (payload_mib if file_system == "fat" else 0)
    ext2_mib = payload_mib if file_system == "ext2" else 0
    disk = os.path.join(work, "grub.img")
    esp = os.path.join(work, "esp.img")
    image_file(disk, esp_mib + ext2_mib + 2)
    image_file(esp, esp_mib)
    partitions = ["-n", "1:2048:+%dM" % esp_mib, "-t", "1:ef00"]
    if ext2_mib:
        partitions += ["-n", "2:0:+%dM" % ext2_mib, "-t", "2:8300"]
    run_quiet("sgdisk", *partitions, disk)
    run_quiet("mkfs.fat", "-F", "32", esp)
    run_quiet("mmd", "-i", esp, "::/EFI", "::/EFI/BOOT")
    run_quiet("mcopy", "-i", esp, image, "::/EFI/BOOT/BOOTX64.EFI")
    if file_system == "fat":
        run_quiet("mmd", "-i", esp, "::/orvia", "::/orvia/modules")
        run_quiet("mcopy", "-i", esp, kernel, "::/orvia/kernel")
        run_quiet("mcopy", "-i", esp, *module_copies(work, module, count), "::/orvia/modules/")
    run_quiet("dd", "if=" + esp, "of=" + disk, "bs=512", "seek=2048", "conv=notrunc",
              "status=none")
    os.remove(esp)
    if ext2_mib:
        # Files of their own (not hard links), as on the FAT partition.
        tree = payload_tree(os.path.join(work, "ext2"), kernel, "orvia/kernel", "orvia/modules",
                            module, count)
        volume = os.path.join(work, "ext2.img")
        image_file(volume, ext2_mib)
        run_quiet("mkfs.ext2", "-q", "-F", "-b", "4096", "-d", tree, volume)
        run_quiet("dd", "if=" + volume, "of=" + disk, "bs=1M", "seek=%d" % (esp_mib + 1),
                  "conv=notrunc", "status=none")
        os.remove(volume)
        shutil.rmtree(tree)
    return disk, os.path.getsize(image)


def payload_tree(tree, kernel, kernel_path, modules_path, module, count):
    """A new directory `tree` with a copy of the kernel at `kernel_path` and
    module_000 ... as copies of the module in `modules_path`."""
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, modules_path))
    shutil.copyfile(kernel, os.path.join(tree, kernel_path))
    for i in range(count):
        shutil.copyfile(module, os.path.join(tree, modules_path, "module_%03d" % i))
    return tree


def module_copies(work, module, count):
    """Links module_000 ... to the module: one file name per module."""
    copies = []
    for i in range(count):
        copy = os.path.join(work, "modules", "module_%03d" % i)
        if not os.path.exists(copy):
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            os.link(module, copy)
        copies.append(copy)
    return copies


def make_disk(build, loader, work, name, kernel, module, count, storage):
    disk = os.path.join(work, name + ".img")
    args = [os.path.join(build, "orvia-mkdisk"), "-o", disk, "--loader", loader,
            "--kernel", kernel] + storage
    for copy in module_copies(work, module, count):
        args += ["--module", "boot=" + copy]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return disk


def make_foreign_disk(build, loader, work, name, kernel, module, count, storage):
    """A disk laid out as our tools do not: the disk of orvia-mkdisk, its OFS
    volume written again with 2048-byte blocks and every file in one-block
    runs with gaps between them; packaged, the package's heap holds the
    files in a shuffled order."""
    tree = os.path.join(work, "foreign")
    if storage == "plain":
        payload_tree(tree, kernel, "system/kernel_x86_64", "system/add-ons/kernel/boot", module,
                     count)
    else:
        package_tree = payload_tree(os.path.join(work, "foreign-package"), kernel,
                                    "kernel_x86_64", "add-ons/kernel/boot", module, count)
        shutil.rmtree(tree, ignore_errors=True)
        administrative = os.path.join(tree, "system", "packages", "administrative")
        os.makedirs(administrative)
        run_quiet(os.path.join(build, "orvia-fpkg"), "create", "-q", "-o",
                  os.path.join(tree, "system", "packages", "orvia.fpkg"), "--name", "orvia",
                  "--compression", storage, "--heap-order", "shuffled", package_tree)
        with open(os.path.join(administrative, "activated-packages"), "w") as f:
            f.write("orvia.fpkg\n")
        shutil.rmtree(package_tree)
    disk = os.path.join(work, name + ".img")
    run_quiet(os.path.join(build, "orvia-mkdisk"), "-q", "-o", disk, "--loader", loader,
              "--plain", tree)
    table = json.loads(subprocess.run(["sfdisk", "--json", disk], check=True,
                                      capture_output=True, text=True).stdout)["partitiontable"]
    volume = [p for p in table["partitions"] if p.get("name") == "Orvia"][0]
    run_quiet(os.path.join(build, "orvia-mkofs"), "-q", "-o", disk, "--offset",
              str(volume["start"] * table.get("sectorsize", 512)), "--block-size", "2048",
              "--fragment", "--name", "Orvia", tree)
    shutil.rmtree(tree)
    return disk


def firmware():
    for code in ("/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_CODE.fd"):
        if os.path.exists(code) and os.path.exists(code.replace("CODE", "VARS")):
            return code, code.replace("CODE", "VARS")
    sys.exit("bench boot: OVMF firmware not found (package ovmf)")


def boot_once(disk, device, cpu, work, timeout, verdict=None):
    """Seconds from the firmware's line to the kernel's, and the serial text;
    with `verdict`, the text is read on until it matches."""
    code, vars_template = firmware()
    variables = os.path.join(work, "vars.fd")
    shutil.copyfile(vars_template, variables)
    command = ["taskset", "-c", str(cpu), "qemu-system-x86_64", "-machine", "q35",
               "-accel", "tcg", "-smp", "1", "-m", "256", "-mem-prealloc", "-display", "none", "-vga", "none",
               "-nic", "none", "-monitor", "none", "-serial", "stdio",
               "-drive", "if=pflash,format=raw,readonly=on,file=" + code,
               "-drive", "if=pflash,format=raw,file=" + variables,
               "-drive", "file=%s,format=raw,if=none,id=boot,snapshot=on" % disk] + device
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    text = b""
    start = end = None
    deadline = time.monotonic() + timeout
    try:
        fd = qemu.stdout.fileno()
        while time.monotonic() < deadline:
            if end is not None and (verdict is None or verdict.search(text, end_at)):
                break
            if not select.select([fd], [], [], deadline - time.monotonic())[0]:
                break
            chunk = os.read(fd, 65536)
            now = time.monotonic()
            if not chunk:
                break
            text += chunk
            if start is None and FIRMWARE_START in text:
                start = now
            if start is not None and end is None and KERNEL_FIRST_LINE in text:
                end = now
                end_at = text.index(KERNEL_FIRST_LINE)
    finally:
        qemu.kill()
        qemu.wait()
    if start is None or end is None:
        sys.exit("bench boot: %s did not reach the kernel's first line:\n%s" %
                 (disk, text.decode(errors="replace")[-3000:]))
    if b"Could not load" in text:
        sys.exit("bench boot: %s: a module did not load:\n%s" %
                 (disk, text.decode(errors="replace")[-3000:]))
    return end - start, text


def phases(text):
    return [(m.group(1).decode(), float(m.group(2))) for m in PHASE_LINE.finditer(text)]


def peak_memory(text):
    """The loader's memory line: the heap's high-water mark in bytes, the
    most firmware pages held at once, and that most by memory type."""
    match = MEMORY_LINE.search(text)
    if match is None:
        return None
    types = [(m.group(1).decode(), int(m.group(2))) for m in MEMORY_TYPE.finditer(match.group(3))]
    return int(match.group(1)), int(match.group(2)), types


def memory_text(peak):
    heap, pages, types = peak
    return "heap %.0f KiB, firmware pages at most %d at once (%.1f MiB): %s" % (
        heap / 1024, pages, pages * 4096 / (1 << 20),
        ", ".join("%s %d" % (name, most) for name, most in types))


def grub_boot(disk, device, options, work, count, module_bytes):
    """One GRUB boot, refused unless the stub kernel saw every module whole."""
    seconds, text = boot_once(disk, device, options.cpu, work, options.timeout, STUB_VERDICT)
    match = STUB_VERDICT.search(text)
    expected = b"stub kernel: modules %d bytes %d" % (count, count * module_bytes)
    if match is None or match.group(0).rstrip() != expected:
        sys.exit("bench boot: GRUB's boot did not hand over the payload (expected \"%s\"):\n%s" %
                 (expected.decode(), text.decode(errors="replace")[-3000:]))
    return seconds


def split_list(given, default):
    """The values of a repeatable, comma-separated option, or the default."""
    if not given:
        return default
    return [key for value in given for key in value.split(",") if key]


def choose(values, keys, what):
    chosen = [value for value in values if value[0] in keys]
    unknown = set(keys) - {value[0] for value in values}
    if unknown:
        sys.exit("bench boot: unknown %s %s (choose from %s)" %
                 (what, ", ".join(sorted(unknown)), ", ".join(value[0] for value in values)))
    return chosen


def summary(times):
    return statistics.median(times), min(times), max(times)


def marginal_costs(results, kinds):
    """The cost in ms of one more module and of one more kernel MiB for each
    kind of boot, from the medians without the key wait of the classes that
    differ only in that: the window's end moves by a firmware timer tick, the
    work does not."""
    costs = {}
    pairs = [("module", "small", "modules", CLASSES[1][3] - CLASSES[0][3]),
             ("kernel MiB", "small", "kernel", (CLASSES[2][2] - CLASSES[0][2]) >> 20)]
    for what, base, more, units in pairs:
        for kind in kinds:
            if (base, kind) in results and (more, kind) in results:
                delta = (results[(more, kind)]["without stall"] -
                         results[(base, kind)]["without stall"])
                costs[(what, kind)] = delta / units * 1000
    return costs


def print_marginal_costs(costs):
    lines = []
    for what in MARGINAL_TARGETS:
        found = ["%s %.2f ms" % (kind, ms) for (name, kind), ms in costs.items() if name == what]
        if found:
            lines.append("    one more %-11s %s" % (what + ":", ", ".join(found)))
    if lines:
        print("marginal costs (difference of the medians without the key wait):\n" +
              "\n".join(lines))


def faster_grub(results, key, disk_kind):
    return min(results[(key, "grub-%s/%s" % (file_system, disk_kind))]["median"]
               for file_system in GRUB_FILE_SYSTEMS)


def print_targets(results, classes, storage_kinds, disks, layouts, kinds, costs, with_grub):
    """Each target for each boot of ours: the value measured, the limit and
    whether it is met; then what the run did not measure."""
    rows = []
    if with_grub:
        for key, _, _, _ in classes:
            for disk_kind, _ in disks:
                grub = faster_grub(results, key, disk_kind)
                for kind in kinds:
                    if not kind.endswith("/" + disk_kind) or (key, kind) not in results:
                        continue
                    result = results[(key, kind)]
                    rows.append(("without the key wait", key, kind,
                                 result["without stall"] / grub, RATIO_WITHOUT_WAIT, "x GRUB"))
                    rows.append(("with the key window", key, kind, result["median"] / grub,
                                 RATIO_WITH_WAIT[key], "x GRUB"))
    for (what, kind), ms in costs.items():
        if not kind.startswith("grub"):
            rows.append(("one more " + what, "", kind, ms, MARGINAL_TARGETS[what], "ms"))
    print("targets (ratios to the faster GRUB on the same disk; marginal costs from the "
          "medians without the key wait):")
    for target, key, kind, value, limit, unit in rows:
        print("    %-21s %-8s %-20s %7.2f  <= %.2f %-7s %s" %
              (target, key, kind, value, limit, unit, "met" if value <= limit else "NOT MET"))
    if not with_grub:
        print("    not measured: the ratios to GRUB (--no-grub)")
    for option, values, chosen in (("class", CLASSES, [c[0] for c in classes]),
                                   ("storage", STORAGE, [s[0] for s in storage_kinds]),
                                   ("disk", DISKS, [d[0] for d in disks]),
                                   ("layout", LAYOUTS, layouts)):
        names = [value[0] for value in values if value[0] not in chosen]
        if names:
            print("    not measured: %s %s (left out by --%s)" % (option, ", ".join(names), option))
    for what, more in (("module", "modules"), ("kernel MiB", "kernel")):
        if not any(name == what for name, _ in costs):
            print("    not measured: one more %s (needs the classes small and %s)" % (what, more))
    print("targets met: %d of %d measured" %
          (sum(value <= limit for _, _, _, value, limit, _ in rows), len(rows)))


def check_modules(disk, text, count):
    """Stops the benchmark unless the test kernel was handed the `count`
    modules of the disk and found each loaded and relocated as its file
    says."""
    match = MODULES_CHECK.search(text)
    if match is None or (match.group(1) != b"ok" and
                         not TEST_MODULES_MISSING.fullmatch(match.group(2) or b"")):
        sys.exit("bench boot: %s: the test kernel's check of the modules failed:\n%s" %
                 (disk, text.decode(errors="replace")[-3000:]))
    handed = len(HANDED_MODULE.findall(text))
    if handed != count:
        sys.exit("bench boot: %s: the kernel was handed %d of the %d modules:\n%s" %
                 (disk, handed, count, text.decode(errors="replace")[-3000:]))


def our_label(storage, layout, disk_kind):
    return "%s%s/%s" % (storage, "" if layout == "ours" else "+foreign", disk_kind)


def boot_ours(disk, device, options, work, name, label, count):
    """Our boots of one disk with `count` modules: prints the times, the
    phases and the peak memory, and returns the medians."""
    times = []
    without_stall = []
    phase_times = {}
    peaks = []
    for _ in range(options.runs):
        seconds, text = boot_once(disk, device, options.cpu, work, options.timeout,
                                  KERNEL_VERDICT)
        check_modules(disk, text, count)
        times.append(seconds)
        peaks.append(peak_memory(text))
        run_phases = phases(text)
        for phase, ms in run_phases:
            phase_times.setdefault(phase, []).append(ms)
        stall = dict(run_phases).get("boot keys", 0.0)
        without_stall.append(seconds - stall / 1000)
    median, low, high = summary(times)
    print("%-28s %-22s %9.3f %9.3f %9.3f %14.3f" %
          (name, label, median, low, high, statistics.median(without_stall)))
    print("    loader phases (median ms): " +
          ", ".join("%s %.1f" % (phase, statistics.median(values))
                    for phase, values in phase_times.items()))
    # The same on every run of a disk; the largest if not.
    if None not in peaks:
        print("    loader peak memory: " + memory_text(max(peaks)))
    sys.stdout.flush()
    return {
        "median": median,
        "without stall": statistics.median(without_stall),
        "stall": statistics.median(phase_times.get("boot keys", [0.0])),
    }


def main():
    targets = ("targets: without the key wait at most %.1fx the faster GRUB; with the key window "
               "at most " % RATIO_WITHOUT_WAIT +
               ", ".join("%.1fx (%s)" % (ratio, key) for key, ratio in RATIO_WITH_WAIT.items()) +
               "; " + ", ".join("one more %s at most %.1f ms" % item
                                for item in MARGINAL_TARGETS.items()))
    parser = argparse.ArgumentParser(description=__doc__, epilog=targets,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build directory (scripts/bench "
                        "gives build/)")
    parser.add_argument("--runs", type=int, default=5, help="boots of each disk (default 5)")
    parser.add_argument("--cpu", type=int, default=os.cpu_count() - 1,
                        help="the host CPU QEMU runs on")
    parser.add_argument("--timeout", type=float, default=120,
                        help="seconds one boot may take (default 120)")
    parser.add_argument("--class", dest="classes", action="append",
                        help="boot only this payload class (repeatable, or comma-separated): "
                        "1 to %d or " % len(CLASSES) +
                        ", ".join("%s (%s)" % (c[0], c[1]) for c in CLASSES))
    parser.add_argument("--storage", action="append",
                        help="boot only this storage kind (repeatable, or comma-separated): " +
                        ", ".join(s[0] for s in STORAGE) + "; grub alone boots only GRUB")
    parser.add_argument("--disk", action="append",
                        help="attach the disk only this way (repeatable, or comma-separated): " +
                        ", ".join(d[0] for d in DISKS))
    parser.add_argument("--layout", action="append",
                        help="boot only disks of this layout (repeatable, or comma-separated): " +
                        "; ".join("%s (%s)" % layout for layout in LAYOUTS))
    parser.add_argument("--no-grub", action="store_true", help="skip the GRUB boots")
    parser.add_argument("--loader", help="the loader to boot (default: the build's "
                        "efi/BOOTX64.EFI), e.g. an older image to compare with")
    options = parser.parse_args()
    loader = options.loader or os.path.join(options.build, "efi", "BOOTX64.EFI")
    if not os.path.isfile(loader):
        sys.exit("bench boot: no loader image at %s" % loader)
    class_keys = [CLASSES[int(key) - 1][0] if key.isdigit() and 1 <= int(key) <= len(CLASSES)
                  else key for key in split_list(options.classes, [c[0] for c in CLASSES])]
    classes = choose(CLASSES, class_keys, "class")
    storage_keys = split_list(options.storage, [s[0] for s in STORAGE] + ["grub"])
    with_grub = not options.no_grub
    storage_kinds = choose(STORAGE, [key for key in storage_keys if key != "grub"], "storage")
    disks = choose(DISKS, split_list(options.disk, [d[0] for d in DISKS]), "disk")
    layouts = [layout for layout, _ in choose(LAYOUTS, split_list(
        options.layout, [l[0] for l in LAYOUTS]), "layout")]

    results = {}
    grub_image_sizes = {}
    with tempfile.TemporaryDirectory() as work:
        module = padded_image(options.build, "test-kernel/modules/test_module_tables",
                              MODULE_SIZE, work, "module")
        module_bytes = os.path.getsize(module)
        # A one-byte text segment, the padding in the data segment.
        foreign_module = padded_image(options.build, "test-kernel/modules/test_module_tables",
                                      MODULE_SIZE, work, "module_foreign", '.data.pad,"aw"',
                                      foreign=True)
        kernels = {}
        print("%-28s %-22s %9s %9s %9s %14s" %
              ("payload", "boot/disk", "median s", "min s", "max s", "- stall med s"))
        for key, name, kernel_size, count in classes:
            if kernel_size not in kernels:
                kernels[kernel_size] = padded_image(options.build, "test-kernel/kernel_x86_64",
                                                    kernel_size, work,
                                                    "kernel_%d" % kernel_size)
            for disk_kind, device in disks:
                for storage, storage_args in storage_kinds:
                    for layout in layouts:
                        label = our_label(storage, layout, disk_kind)
                        if layout == "ours":
                            disk = make_disk(options.build, loader, work, "disk",
                                             kernels[kernel_size], module, count, storage_args)
                        else:
                            disk = make_foreign_disk(options.build, loader, work, "disk",
                                                     kernels[kernel_size], foreign_module, count,
                                                     storage)
                        results[(key, label)] = boot_ours(disk, device, options, work, name,
                                                          label, count)
                        os.remove(disk)
                if not with_grub:
                    continue
                stub = stub_kernel(work, os.path.getsize(kernels[kernel_size]))
                for file_system in GRUB_FILE_SYSTEMS:
                    disk, image_size = grub_disk(work, stub, module, count, file_system)
                    grub_image_sizes[key] = image_size
                    times = [grub_boot(disk, device, options, work, count, module_bytes)
                             for _ in range(options.runs)]
                    median, low, high = summary(times)
                    label = "grub-%s/%s" % (file_system, disk_kind)
                    results[(key, label)] = {"median": median, "without stall": median}
                    print("%-28s %-22s %9.3f %9.3f %9.3f" % (name, label, median, low, high))
                    sys.stdout.flush()
                    os.remove(disk)

    kinds = [our_label(storage, layout, disk_kind) for disk_kind, _ in disks
             for storage, _ in storage_kinds for layout in layouts]
    grub_kinds = ["grub-%s/%s" % (file_system, disk_kind) for disk_kind, _ in disks
                  for file_system in GRUB_FILE_SYSTEMS] if with_grub else []
    if with_grub and storage_kinds:
        print("ratio of our median to the faster GRUB's on the same disk "
              "(with the stall / without it):")
        for key, name, _, _ in classes:
            for disk_kind, _ in disks:
                grub = faster_grub(results, key, disk_kind)
                print("    %-28s %-7s " % (name, disk_kind) + ", ".join(
                    "%s %.2f / %.2f" % (kind.split("/")[0], results[(key, kind)]["median"] / grub,
                                        results[(key, kind)]["without stall"] / grub)
                    for kind in kinds if kind.endswith("/" + disk_kind)
                    and (key, kind) in results))
    costs = marginal_costs(results, kinds + grub_kinds)
    print_marginal_costs(costs)
    stalls = [result["stall"] for where, result in results.items() if "stall" in result]
    if stalls:
        print("boot-key wait (the loader's \"boot keys\" phase: what is left of the key "
              "window, part of every time of ours above): median of the disks' medians "
              "%.1f ms, min %.1f, max %.1f" %
              (statistics.median(stalls), min(stalls), max(stalls)))
    print("EFI images: BOOTX64.EFI %d bytes" % os.path.getsize(loader) +
          "".join(", GRUB's standalone image for %s %d bytes" % (key, size)
                  for key, size in grub_image_sizes.items()))
    print_targets(results, classes, storage_kinds, disks, layouts, kinds, costs, with_grub)


if __name__ == "__main__":
    main()
