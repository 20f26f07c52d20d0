#!/usr/bin/env python3
"""Fails when machine code meant for the EFI image is unsafe on firmware.

Firmware takes interrupts on the loader's stack, so anything kept below the
stack pointer (the red zone of Linux programs) can be overwritten at any
moment; and firmware sets up no thread pointer, so an access through %fs or
%gs (a stack guard read from %fs:0x28, thread-local data) reads whatever lies
at a low linear address. Reads every object or archive given with objdump and
reports each instruction that touches or takes the address of memory below
%rsp, either directly or through a frame pointer below the stack the function
has reserved, and each %fs- or %gs-relative access.

usage: check-efi-objects.py [--objdump PATH] FILE...
"""

import argparse
import re
import subprocess
import sys

ARCHIVE_HEADER = re.compile(r"^In archive (.+):$")
FILE_HEADER = re.compile(r"^(\S.*):\s+file format ")
FUNCTION_HEADER = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
SEGMENT_ACCESS = re.compile(r"%[fg]s:")
BELOW_RSP = re.compile(r"-0x[0-9a-f]+\(%rsp[,)]")
BELOW_RBP = re.compile(r"-0x([0-9a-f]+)\(%rbp\)")
IMMEDIATE_TO_RSP = re.compile(r"^\$0x([0-9a-f]+),%rsp$")
UNBOUNDED = float("inf")


class Frame:
    """How far %rsp lies below %rbp since %rbp became the frame pointer."""

    def __init__(self):
        self.depth = None  # None: %rbp is not a frame pointer

    def step(self, mnemonic, operands):
        if mnemonic.startswith("mov") and operands == "%rsp,%rbp":
            self.depth = 0
            return
        if self.depth is None:
            return
        if mnemonic == "leave" or (mnemonic.startswith("pop") and operands == "%rbp"):
            self.depth = None
        elif mnemonic.startswith("push"):
            self.depth += 8
        elif mnemonic.startswith("pop"):
            self.depth -= 8
        elif operands.endswith(",%rsp") or operands.endswith(",%esp"):
            self.adjust(mnemonic, operands)

    def adjust(self, mnemonic, operands):
        immediate = IMMEDIATE_TO_RSP.match(operands)
        if mnemonic.startswith("sub") and immediate:
            self.depth += int(immediate.group(1), 16)
        elif mnemonic.startswith("add") and immediate:
            self.depth -= int(immediate.group(1), 16)
        elif mnemonic.startswith("and"):
            pass  # alignment only lowers %rsp further
        elif mnemonic.startswith("lea") and BELOW_RBP.match(operands):
            self.depth = int(BELOW_RBP.match(operands).group(1), 16)
        elif mnemonic.startswith("mov") and operands == "%rbp,%rsp":
            self.depth = 0
        else:
            # A run-time size (a variable-length array): what follows is
            # inside the area reserved.
            self.depth = UNBOUNDED

    def below_stack(self, operands):
        if self.depth is None:
            return False
        return any(int(offset, 16) > self.depth for offset in BELOW_RBP.findall(operands))


def faults(listing):
    """Yields (file, function, address, instruction, reason) of every fault."""
    archive = current_file = function = None
    frame = Frame()
    for line in listing.splitlines():
        header = ARCHIVE_HEADER.match(line)
        if header:
            archive = header.group(1)
            continue
        header = FILE_HEADER.match(line)
        if header:
            member = header.group(1)
            current_file = f"{archive}({member})" if archive and "/" not in member else member
            function = None
            continue
        header = FUNCTION_HEADER.match(line)
        if header:
            function = header.group(1)
            frame = Frame()
            continue
        instruction = INSTRUCTION.match(line)
        if not instruction or function is None:
            continue
        address, mnemonic, operands = instruction.groups()
        operands = operands.split("#")[0].strip()
        text = f"{mnemonic} {operands}".strip()
        if SEGMENT_ACCESS.search(operands):
            yield current_file, function, address, text, "%fs/%gs-relative access"
        elif not operands.endswith(",%rsp"):  # a new %rsp allocates; anything else uses
            if BELOW_RSP.search(operands):
                yield current_file, function, address, text, "memory below %rsp (red zone)"
            elif frame.below_stack(operands):
                yield current_file, function, address, text, "memory below the reserved stack"
        frame.step(mnemonic, operands)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("files", nargs="+")
    arguments = parser.parse_args()
    listing = subprocess.run(
        [arguments.objdump, "-d", "-w", "--no-show-raw-insn", "-M", "att"] + arguments.files,
        check=True, capture_output=True, text=True).stdout
    found = list(faults(listing))
    for file, function, address, text, reason in found:
        print(f"{file}: {function} at 0x{address}: {text}: {reason}", file=sys.stderr)
    if found:
        functions = len({(file, function) for file, function, *_ in found})
        print(f"{len(found)} unsafe instructions in {functions} functions: code for the EFI image "
              "must be built with -mno-red-zone and -mstack-protector-guard=global",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
