#!/usr/bin/env python3
"""Holds what the test kernel was handed on real firmware (its "handed" lines
on the serial line) against what `orvia-boot boot --json` reports for the same
disk on the simulated machine, fact by fact, and prints each fact that
differs with both sides.

    compare-hand-off.py SERIAL_LOG REPORT_JSON

Exit status 0 when every fact agrees, 1 when one differs or either side has
none to compare.

Compared: args_size and args_version; the processor count, each processor's
APIC id and kernel stack; the kernel's and each module's name, text and data
regions, entry, dynamic section and symbol count, in list order; the
settings texts' names, sizes and CRC-32s, in list order; the boot volume
message's size and bytes.

Left out, because they differ between QEMU and the simulated machine by
nature, not by a fault: physical addresses and the memory ranges (the two
machines' memory maps differ), clock rates and timer factors (measured),
ACPI, APIC and HPET addresses (the firmware's tables), the frame buffer (QEMU
runs without a display), the page tables (they map the physical memory
there is), virtual_allocated, kernel_args_ranges, virtual_end and
page_directory_virtual (they take in the page tables and the copy of the
memory map, sized by the machine's memory, and the log's copy, sized by the
log) and the log itself. In the boot volume message the last sample of the
disk identifier is taken at an offset drawn from the system time, so its
offset and checksum are masked on both sides.
"""
import json
import struct
import sys
import zlib

MESSAGE_HEADER_SIZE = 28
# The disk identifier's fifth sample: offset (8 bytes) and checksum (4) at
# bytes 67 to 78 of the identifier.
TIMED_SAMPLE = (19 + 12 * 4, 12)


def parse_kernel_facts(lines):
    facts = {"cpu": [], "module": [], "settings": [], "message": {}, "unreadable": []}
    for line in lines:
        line = line.rstrip("\r\n")
        if not line.startswith("handed "):
            continue
        words = line.split(" ")
        kind = words[1]
        if len(words) > 2 and words[2] == "unreadable":
            facts["unreadable"].append(line)
        elif kind == "args_size":
            facts["args_size"] = int(words[2])
            facts["args_version"] = int(words[4])
        elif kind == "cpus":
            facts["cpus"] = int(words[2])
        elif kind == "cpu":
            facts["cpu"].append({"index": int(words[2]), "apic_id": int(words[4]),
                                 "stack": (int(words[6], 16), int(words[7], 16))})
        elif kind in ("kernel", "module"):
            image = {"text": (int(words[3], 16), int(words[4], 16)),
                     "data": (int(words[6], 16), int(words[7], 16)),
                     "entry": int(words[9], 16),
                     "dynamic": (int(words[11], 16), int(words[12], 16)),
                     "symbols": int(words[14]),
                     "name": " ".join(words[16:])}
            if kind == "kernel":
                facts["kernel"] = image
            else:
                facts["module"].append(image)
        elif kind == "settings":
            facts["settings"].append({"size": int(words[3]), "crc32": int(words[5], 16),
                                      "name": " ".join(words[7:])})
        elif kind == "boot-volume-message" and words[2] == "size":
            facts["message"]["size"] = int(words[3])
        elif kind == "boot-volume-message" and words[2] == "at":
            facts["message"][int(words[3], 16)] = bytes.fromhex(words[4])
    chunks = facts.pop("message")
    facts["message_size"] = chunks.pop("size", None)
    message = b""
    for offset in sorted(chunks):
        if offset != len(message):
            facts["unreadable"].append(f"boot volume message bytes missing at {len(message):#x}")
            break
        message += chunks[offset]
    facts["message"] = message
    return facts


def parse_report(report):
    def pair(value):
        return (int(value["start"], 16), int(value["size"], 16))

    def image(record):
        return {"text": pair(record["text"]), "data": pair(record["data"]),
                "entry": int(record["entry"], 16), "dynamic": pair(record["dynamic_section"]),
                "symbols": record["symbols"], "name": record["name"]}

    args = report["kernel_args"]
    settings = []
    for entry in report["driver_settings"]:
        text = entry["text"].encode("utf-8")
        settings.append({"size": len(text), "crc32": zlib.crc32(text), "name": entry["name"]})
    return {
        "args_size": args["args_size"],
        "args_version": args["args_version"],
        "cpus": args["num_cpus"],
        "cpu": [{"index": cpu["index"], "apic_id": cpu["apic_id"], "stack": pair(cpu["stack"])}
                for cpu in report["processors"]],
        "kernel": image(report["kernel"]) if "kernel" in report else None,
        "module": [image(module) for module in report["modules"]],
        "settings": settings,
        "message_size": args["boot_volume_message_size"],
        "message": bytes.fromhex(report["boot_volume_message_bytes"]),
    }


def message_fields(message):
    """Each field of a flat message in order, as its name, where its first
    element's data starts (past the element's own size where elements have
    one) and that element's size; the walk stops at the first field header
    that cannot be right."""
    offset = MESSAGE_HEADER_SIZE
    while offset + 20 <= len(message):
        _, element_size, _, field_size, header_size = struct.unpack_from("<IiiiH", message, offset)
        if field_size < 20 or header_size < 20:
            return
        name = message[offset + 18:offset + header_size].split(b"\0")[0]
        data = offset + header_size
        if element_size < 0:
            if data + 4 > len(message):
                return
            element_size = struct.unpack_from("<i", message, data)[0]
            data += 4
        yield name, data, element_size
        offset = (offset + field_size + 3) & ~3


def message_string(message, name):
    """The first string of the named field (without its null), or None
    without one."""
    for field, data, size in message_fields(message):
        if field == name:
            return message[data:data + size].split(b"\0")[0]
    return None


def mask_timed_sample(message):
    """The message with the disk identifier's timed sample zeroed; unchanged
    when the field cannot be found (the byte comparison then shows it)."""
    masked = bytearray(message)
    for name, data, _ in message_fields(message):
        if name == b"disk identifier":
            start = data + TIMED_SAMPLE[0]
            masked[start:start + TIMED_SAMPLE[1]] = bytes(TIMED_SAMPLE[1])
            break
    return bytes(masked)


def show(value):
    if isinstance(value, tuple):
        return f"{value[0]:#x} size {value[1]:#x}"
    if isinstance(value, int) and not isinstance(value, bool) and value > 0xffff:
        return f"{value:#x}"
    return repr(value)


def compare(kernel, host):
    """The facts that differ, as lines naming the fact and both sides."""
    differences = []

    def same(what, seen, reported):
        if seen != reported:
            differences.append(f"{what}: the kernel saw {show(seen)}, "
                               f"orvia-boot reports {show(reported)}")

    for field in ("args_size", "args_version", "cpus"):
        same(field, kernel.get(field), host[field])
    same("processor count listed", len(kernel["cpu"]), len(host["cpu"]))
    for seen, reported in zip(kernel["cpu"], host["cpu"]):
        for field in ("index", "apic_id", "stack"):
            same(f"cpu {seen['index']} {field}", seen[field], reported[field])

    def same_image(what, seen, reported):
        if seen is None or reported is None:
            same(what, seen, reported)
            return
        for field in ("name", "text", "data", "entry", "dynamic", "symbols"):
            same(f"{what} {field}", seen[field], reported[field])

    same_image("kernel", kernel.get("kernel"), host["kernel"])
    same("module count", len(kernel["module"]), len(host["module"]))
    for i, (seen, reported) in enumerate(zip(kernel["module"], host["module"])):
        same_image(f"module {i}", seen, reported)
    same("settings count", len(kernel["settings"]), len(host["settings"]))
    for i, (seen, reported) in enumerate(zip(kernel["settings"], host["settings"])):
        for field in ("name", "size", "crc32"):
            same(f"settings {i} {field}", seen[field], reported[field])

    same("boot volume message size", kernel["message_size"], host["message_size"])
    seen, reported = mask_timed_sample(kernel["message"]), mask_timed_sample(host["message"])
    if seen != reported:
        offsets = [i for i in range(max(len(seen), len(reported)))
                   if i >= len(seen) or i >= len(reported) or seen[i] != reported[i]]
        differences.append(f"boot volume message bytes: differ at {', '.join(map(hex, offsets[:16]))}"
                           f":\n  the kernel saw     {seen.hex()}\n"
                           f"  orvia-boot reports {reported.hex()}")
    return differences


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    with open(sys.argv[1], errors="replace") as log:
        kernel = parse_kernel_facts(log)
    with open(sys.argv[2]) as document:
        report = json.load(document)
    problems = [f"the kernel could not read: {line}" for line in kernel["unreadable"]]
    if "args_size" not in kernel:
        problems.append("no facts of the kernel's on the serial line")
    if "kernel_args" not in report:
        problems.append(f"orvia-boot did not reach the kernel: {report.get('outcome')}")
    if not problems:
        problems = compare(kernel, parse_report(report))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"hand-off agrees: {len(kernel['cpu'])} processors, {len(kernel['module'])} modules, "
          f"{len(kernel['settings'])} settings texts, a boot volume message of "
          f"{len(kernel['message'])} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
