#!/usr/bin/env bash
# Table bodies as a PC's firmware has them: an interrupt-controller table
# with the local APIC's address, two processors (one disabled), an I/O APIC
# and an interrupt override; an event-timer table with its base address.
set -euo pipefail
out=$1
# Selector 0, local APIC address, flags; processor entries (type 0, length 8);
# I/O APIC (type 1, length 12); interrupt source override (type 2, length 10).
printf '\x00\x00\x00\xe0\xfe\x01\x00\x00\x00''\x00\x08\x00\x00\x01\x00\x00\x00''\x00\x08\x01\x01\x00\x00\x00\x00''\x01\x0c\x00\x00\x00\x00\xc0\xfe\x00\x00\x00\x00''\x02\x0a\x00\x00\x02\x00\x00\x00\x00\x00' >"$out/madt"
# Selector 1, event timer block id, generic address (memory, 64 bits) of 0xfed00000.
printf '\x01\x01\xa2\x86\x80''\x00\x40\x00\x00''\x00\x00\xd0\xfe\x00\x00\x00\x00''\x00\x80\x00\x00' >"$out/hpet"
