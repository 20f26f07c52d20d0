#!/usr/bin/env python3
"""Refuses a core library that reaches into a platform past its hooks.

The core may take from the platform libraries only what the hook headers
declare. Every symbol that the core's objects leave undefined, that the core
does not define itself and that a platform library defines, must be named in
one of those headers; anything else (a platform's variable, class or helper)
stops the build, naming the core object and the symbol.
"""
import argparse
import re
import subprocess
import sys


def nm_lines(nm, archive, *options):
    result = subprocess.run([nm, "-A", "-C", *options, archive], check=True,
                            capture_output=True, text=True)
    return result.stdout.splitlines()


def defined_symbols(nm, archive):
    names = set()
    for line in nm_lines(nm, archive, "--defined-only", "--extern-only"):
        # archive:member:ADDRESS TYPE NAME
        fields = line.split(":", 2)[-1].split(None, 2)
        if len(fields) == 3:
            names.add(fields[2])
    return names


def undefined_references(nm, archive):
    references = []
    for line in nm_lines(nm, archive, "--undefined-only"):
        # archive:member:        TYPE NAME
        _, member, rest = line.split(":", 2)
        fields = rest.split(None, 1)
        if len(fields) == 2:
            references.append((member, fields[1]))
    return references


def identifier(symbol):
    """The name a header would declare: `boot::printf(char const*, ...)` is
    `printf`, `vtable for EfiDevice` is `EfiDevice`."""
    for prefix in ("vtable for ", "typeinfo for ", "typeinfo name for ",
                   "guard variable for "):
        if symbol.startswith(prefix):
            symbol = symbol[len(prefix):]
    symbol = symbol.split("(", 1)[0]
    symbol = re.sub(r"<.*>", "", symbol)
    return symbol.rsplit("::", 1)[-1].strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--core", required=True, help="the core's static library")
    parser.add_argument("--platform", action="append", default=[],
                        help="a platform's static library (repeatable)")
    parser.add_argument("--hooks", action="append", default=[],
                        help="a header that declares hooks (repeatable)")
    args = parser.parse_args()

    core_defined = defined_symbols(args.nm, args.core)
    platform_defined = set()
    for archive in args.platform:
        platform_defined |= defined_symbols(args.nm, archive)
    declared = set()
    for header in args.hooks:
        with open(header, encoding="utf-8") as text:
            declared |= set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text.read()))

    faults = sorted({(member, symbol)
                     for member, symbol in undefined_references(args.nm, args.core)
                     if symbol not in core_defined and symbol in platform_defined
                     and identifier(symbol) not in declared})
    headers = ", ".join("/".join(header.split("/")[-2:]) for header in args.hooks)
    for member, symbol in faults:
        print(f"{member}: the core reaches into a platform: {symbol} is declared by none "
              f"of the hook headers ({headers})", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
