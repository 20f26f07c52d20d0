#!/usr/bin/env bash
# The host tools refuse what they cannot do with a message that names the
# problem, and a refusal or a failure part way (a full file system, here a
# file-size limit) leaves no partial output and keeps what was there.
source "$ORVIA_SOURCE_DIR/tests/support/mkdisk-checks.sh"
PATH=$build:$PATH
cd "$work"

mkdir -p tree/system/add-ons/kernel/boot big fifo-tree/system out/tree/system
cp "$build/test-kernel/kernel_x86_64" tree/system/
echo module >tree/system/add-ons/kernel/boot/ahci
head -c $((30 << 20)) /dev/urandom >big/data
mkfifo fifo-tree/system/pipe
echo "not an image" >text.txt
head -c 100000 /dev/urandom >junk.img
orvia-fpkg create -o tree.fpkg tree
orvia-fpkg create -o big.fpkg --compression none big
orvia-mkdisk -o boot.img --old-state old:tree tree
# A disk of 40 MiB with two partitions of 10 MiB.
truncate -s 40M out/disk.img
sgdisk -n 1:2048:+10M -n 2:0:+10M out/disk.img >/dev/null
echo "the previous package" >out/old.fpkg
echo "a file of its own" >out/tree/system/kernel_x86_64

# What out/ holds: every name (hidden ones too), its type and its bytes.
contents() {
    (cd out && find . -printf '%y %p\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

# STATUS|COMMAND|MESSAGE: run by bash in $work, it must end with STATUS (2
# for a refused command line, 1 for a failure), print MESSAGE and leave out/
# as it was.
cases=(
    # Volumes into partitions: inside the partition that starts at the offset.
    "1|orvia-mkofs -o out/disk.img --offset 1048576 big|big does not fit in a volume of 10485760 bytes"
    "1|orvia-mkofs -o out/disk.img --offset 1048576 --size 20M tree|a volume of 20971520 bytes does not fit in partition 1 of out/disk.img (10485760 bytes at 1048576)"
    "1|orvia-mkofs -o out/disk.img --offset 1000 tree|--offset 1000 is not where a partition of out/disk.img starts (partition 1 at 1048576, 10485760 bytes; partition 2 at 11534336, 10485760 bytes)"
    "1|cp junk.img out/junk.img && orvia-mkofs -o out/junk.img --offset 1000 tree; s=\$?; rm out/junk.img; exit \$s|--offset 1000 is not a multiple of 512 bytes"
    "2|orvia-mkofs -o out/new.img --size 0 tree|--size 0: not a size larger than 0"
    # Outputs cut short: nothing is left, and what was there stays.
    "1|ulimit -f 4096; orvia-mkofs -o out/new.img big|out/new.img: File too large"
    "1|ulimit -f 4096; orvia-fpkg create -o out/new.fpkg --compression none big|cannot write \"out/new.fpkg\": File too large"
    "1|ulimit -f 4096; orvia-fpkg create -o out/old.fpkg --compression none big|cannot write \"out/old.fpkg\": File too large"
    "1|ulimit -f 4096; orvia-fpkg extract big.fpkg out/new-tree|cannot write \"out/new-tree/data\": File too large"
    "1|ulimit -f 4096; orvia-fpkg extract big.fpkg out/tree|cannot write \"out/tree/data\": File too large"
    "1|orvia-fpkg extract tree.fpkg out/tree|\"out/tree/system/kernel_x86_64\" exists (give --force to replace it)"
    # A FIFO in a tree, the same rule in every tool.
    "1|orvia-fpkg create -o out/new.fpkg fifo-tree|fifo-tree/system/pipe is a FIFO: only files, directories and symbolic links can be stored"
    "1|orvia-mkofs -o out/new.img fifo-tree|fifo-tree/system/pipe is a FIFO: only files, directories and symbolic links can be stored"
    "1|orvia-mkdisk -o out/new.img fifo-tree|fifo-tree/system/pipe is a FIFO: only files, directories and symbolic links can be stored"
    # Inputs that cannot work.
    "1|orvia-mkdisk -o out/new.img --kernel text.txt tree|--kernel $work/text.txt: not an ELF image"
    "1|orvia-mkdisk -o out/new.img --kernel $build/efi/BOOTX64.EFI tree|not an ELF image"
    "1|orvia-mkdisk -o out/new.img --loader $build/test-kernel/kernel_x86_64 tree|--loader $build/test-kernel/kernel_x86_64: not a PE image"
    "2|orvia-mkdisk -o out/new.img --size 0 tree|--size 0: not a size larger than 0"
    "2|orvia-fpkg create -o out/new.fpkg --requires 'foo >> 1' tree|--requires \"foo >> 1\": unknown operator"
    "2|orvia-fpkg create -o out/new.fpkg --requires 'foo > 1 2' tree|--requires \"foo > 1 2\": the version holds a space"
    "2|orvia-fpkg create -o out/new.fpkg --heap-order sorted tree|--heap-order: sorted not in {listed,reverse,shuffled}"
    "1|orvia-fpkg list tree.fpkg nope|orvia-fpkg: no entry \"nope\" in the package"
    "1|orvia-fpkg verify <(cat tree.fpkg)|not a regular file (a package is read at offsets: save it to a file first)"
    "2|orvia-boot boot --keys x boot.img|--keys: unknown key 'x' (s for the space bar, e for Escape)"
    "2|orvia-boot boot --memory 100T boot.img|--memory: 100T is not a size"
    "2|orvia-boot boot --memory 10M boot.img|--memory: 10M is less than the 64M the simulated machine needs"
    "1|orvia-boot ls --boot-image junk.img /|junk.img: no boot image: no gzip-compressed tar archive at its start or at 0x60000"
    "1|orvia-boot probe junk.img|note: no partition table or file system found"
    "1|orvia-boot probe text.txt|note: no partition table or file system found"
    "1|orvia-boot volume junk.img|boot volume: none (no candidate holds a file system the loader knows)"
    "1|orvia-boot ls --boot --state older boot.img system|--state older: no older package state of that name (older states: state_old)"
    "1|cp boot.img out/put.img && orvia-boot put out/put.img /UNKNOWN/longname.txt </dev/null; s=\$?; rm out/put.img; exit \$s|FAT writing takes plain upper-case 8.3 names"
    "2|orvia-boot frob|orvia-boot: unknown command \"frob\" (commands: boot, ls, cat, stat, probe, put, state, volume)"
    "2|orvia-fpkg frob|orvia-fpkg: unknown command \"frob\" (commands: create, list, cat, info, extract, verify)"
    "2|$ORVIA_SOURCE_DIR/scripts/qemu-boot --smp|qemu-boot: --smp needs a value"
)
for case in "${cases[@]}"; do
    expected=${case%%|*}
    command=${case#*|}
    message=${command#*|}
    command=${command%%|*}
    before=$(contents)
    status=0
    bash -c "$command" >output 2>&1 || status=$?
    expect_text $status "$expected" "exit status of $command"
    grep -qF -- "$message" output || fail "$command: no '$message' in: $(cat output)"
    after=$(contents)
    [ "$before" = "$after" ] || fail "$command: out/ changed:
$(diff <(echo "$before") <(echo "$after"))"
done

# What the refusals leave possible: a volume in a partition takes the
# partition's size and keeps the table and the other partition whole.
dd if=out/disk.img of=second.bin bs=1M skip=11 count=29 status=none
orvia-mkofs -o out/disk.img --offset 1048576 --name Part tree
sgdisk -v out/disk.img | grep -q "No problems found" || fail "table damaged: $(sgdisk -v out/disk.img)"
dd if=out/disk.img of=second-after.bin bs=1M skip=11 count=29 status=none
cmp -s second.bin second-after.bin || fail "the volume reached past its partition"
expect_text "$(orvia-boot ls out/disk.img /Part/system/add-ons/kernel/boot | tail -1)" ahci \
    "file of the volume in partition 1"
# The superblock's block count: the partition's 10 MiB in blocks of 2048.
expect_text "$(od -An -tu8 -j $((1048576 + 512 + 48)) -N8 out/disk.img | tr -d ' ')" 5120 \
    "blocks of the volume"

# extract --force replaces what is in the way; the rest of the tree stays.
echo "kept" >out/tree/other
orvia-fpkg extract --force tree.fpkg out/tree
expect_same out/tree/system/kernel_x86_64 tree/system/kernel_x86_64 "extracted kernel"
expect_text "$(cat out/tree/other)" kept "file beside the extracted tree"

# An interrupt waits for the entry being written; the extraction is taken
# back and the signal ends the tool. (Sent before the tool starts, blocked,
# so that it is waiting when the extraction begins.)
status=0
python3 - orvia-fpkg extract tree.fpkg out/interrupted <<'PY' || status=$?
import os, shutil, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGINT])
os.kill(os.getpid(), signal.SIGINT)
os.execv(shutil.which(sys.argv[1]), sys.argv[1:])
PY
expect_text $status 130 "exit status of an interrupted extraction"
[ ! -e out/interrupted ] || fail "an interrupted extraction left: $(ls -AR out/interrupted)"

# A state named as orvia-mkdisk names it, and "system" as "system/".
expect_text "$(orvia-boot ls --boot --state old boot.img system)" \
    "$(orvia-boot ls --boot --state state_old boot.img system/)" "state old"
for path in system system/ /system ./system system/.; do
    expect_text "$(orvia-boot ls --boot boot.img "$path")" "$(printf 'add-ons\nkernel_x86_64')" \
        "ls --boot $path"
done
orvia-boot ls --boot boot.img / | grep -qx system || fail "ls --boot / lists no system"
expect_text "$(orvia-boot ls --boot boot.img system//add-ons/./kernel)" boot "ls --boot system//"
# --block takes the path as PATH names it, and says when it hides nothing.
orvia-boot ls --boot --block system/add-ons/kernel/boot/ahci --block add-ons/none boot.img \
    system/add-ons/kernel/boot >output 2>warnings
expect_text "$(cat output)" "" "blocked module"
expect_text "$(cat warnings)" \
    "orvia-boot: warning: --block add-ons/none: no such path in the system package" "warning"
echo "all refusals clean"
