#!/usr/bin/env bash
# orvia-boot boot --menu through a pseudo-terminal: the loader's boot menu is
# drawn on the terminal and driven by its keys; the older package state, a
# safe-mode option, a blocked entry and a typed option chosen there reach the
# kernel, and every way out gives the terminal back. Without a terminal the
# option is refused.
set -euo pipefail
. "$ORVIA_SOURCE_DIR/tests/e2e/test-kernel-disk.sh" orvia-boot-menu
tool=$ORVIA_BINARY_DIR/orvia-boot

# The latest state and an older one, each with the kernel and its modules;
# only the older one has the file "old-state-marker" in its system package.
test_kernel_state "$work/old"
echo "older" >"$work/old/old-state-marker"
test_kernel_disk "$work/disk.img" --old-state "2024-05-01_12:00:00:$work/old"
mkdir -p "$work/empty"
"$ORVIA_BINARY_DIR/orvia-mkdisk" -o "$work/no-kernel.img" "$work/empty" >/dev/null

status=0
"$tool" boot --menu "$work/disk.img" </dev/null >"$work/refused.txt" 2>&1 || status=$?
if [ $status -eq 0 ] || ! grep -qF "the boot menu needs a terminal on standard input" \
    "$work/refused.txt"; then
    cat "$work/refused.txt"
    echo "FAILED: --menu without a terminal was not refused (status $status)"
    exit 1
fi

python3 - "$tool" "$work" <<'PYTHON'
import codecs, fcntl, os, pty, re, select, signal, struct, subprocess, sys, termios, time

tool, work = sys.argv[1], sys.argv[2]
COLUMNS, ROWS = 100, 30
UP, DOWN, HOME, END = "\x1b[A", "\x1b[B", "\x1b[H", "\x1b[F"
ENTER, ESCAPE = "\r", "\x1b"
LEAVE_SCREEN = "\x1b[?1049l"
failures = []


class Screen:
    """The terminal as a person sees it: cursor moves, clears and text."""

    def __init__(self):
        self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
        self.row = self.column = 0
        self.pending = ""

    def feed(self, text):
        self.pending += text
        pattern = re.compile(r"\x1b\[([0-9;?]*)([A-Za-z])")
        while self.pending:
            if self.pending[0] == "\x1b":
                match = pattern.match(self.pending)
                if match is None:
                    return  # the rest of the sequence is still on its way
                self.pending = self.pending[match.end():]
                parameters, final = match.groups()
                if final == "H":
                    numbers = [int(n) if n else 1 for n in parameters.split(";")] + [1, 1]
                    self.row, self.column = numbers[0] - 1, numbers[1] - 1
                elif final == "J":
                    self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
                continue
            character, self.pending = self.pending[0], self.pending[1:]
            if character == "\r":
                self.column = 0
            elif character == "\n":
                self.row = min(self.row + 1, ROWS - 1)
            elif self.row < ROWS and self.column < COLUMNS:
                self.cells[self.row][self.column] = character
                self.column += 1

    def text(self):
        return "\n".join("".join(row).rstrip() for row in self.cells)


class Session:
    """orvia-boot boot --menu on a pseudo-terminal of its own."""

    def __init__(self, disk, columns=COLUMNS, rows=ROWS):
        self.master, self.terminal = pty.openpty()
        fcntl.ioctl(self.terminal, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.mode = termios.tcgetattr(self.terminal)
        self.process = subprocess.Popen([tool, "boot", "--menu", disk], stdin=self.terminal,
                                        stdout=self.terminal, stderr=self.terminal,
                                        start_new_session=True)
        self.decoder = codecs.getincrementaldecoder("utf-8")()
        self.screen = Screen()
        self.output = ""

    def _read(self, deadline):
        ready, _, _ = select.select([self.master], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:  # the program ended and nothing holds the terminal
            return False
        text = self.decoder.decode(data)
        self.output += text
        self.screen.feed(text)
        return bool(data)

    def wait_for(self, *texts, timeout=30):
        deadline = time.monotonic() + timeout
        while not all(text in self.screen.text() for text in texts):
            if not self._read(deadline):
                raise RuntimeError("not on the screen: %r\n%s" % (texts, self.screen.text()))
        return self.screen.text()

    def key(self, keys, *texts):
        os.write(self.master, keys.encode())
        return self.wait_for(*texts)

    def end(self, timeout=30):
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            self._read(min(deadline, time.monotonic() + 0.2))
        while self._read(time.monotonic() + 0.2):
            pass
        if self.process.poll() is None:
            self.process.kill()
            raise RuntimeError("orvia-boot did not end")
        restored = termios.tcgetattr(self.terminal) == self.mode
        os.close(self.master)
        os.close(self.terminal)
        left = self.output.rfind(LEAVE_SCREEN)
        report = self.output[left + len(LEAVE_SCREEN):] if left >= 0 else self.output
        return self.process.returncode, restored, left >= 0, report.replace("\r\n", "\n")


def check(what, ok):
    if not ok:
        failures.append(what)



# The whole way: the older state, "Safe mode", a blocked entry of that
# state's system package, a typed option, then "Continue booting" (b).
session = Session(work + "/disk.img")
try:
    main = session.wait_for("Continue booting")
    for text in ["Welcome to the", "Orvia Boot Loader", "Select boot volume (Current: Orvia)",
                 "Select safe mode options", "Select debug options", "Reboot"]:
        check("main menu: " + text, text in main)
    session.key(HOME + ENTER, "Select Boot Volume")
    versions = session.key(ENTER, "Select Orvia version")
    check("the older state is offered", "2024-05-01 12:00:00" in versions)
    session.key(DOWN + ENTER, "Orvia (Current: 2024-05-01 12:00:00)")
    main = session.key(ESCAPE, "Select safe mode options")
    check("the main menu shows the chosen state",
          "Select boot volume (Current: Orvia (2024-05-01 12:00:00))" in main)
    # Choosing the state selected "Continue booting": from the top.
    session.key(HOME + DOWN + ENTER, "Safe Mode Options")
    session.key(HOME + " ", "[x] Safe mode")
    session.key(END + UP, "Disable system components")
    blocklist = session.key(ENTER, "Mark the components to disable", "old-state-marker")
    check("the blocklist lists the older state's files", "kernel_x86_64" in blocklist)
    session.key(END + UP + " ", "[x] old-state-marker")
    session.key(ESCAPE + ESCAPE, "Select debug options")
    session.key(HOME + DOWN + DOWN + ENTER, "Debug Options")
    session.key(END + UP, "Add advanced debug option")
    session.key(ENTER, "Add advanced debug option:")
    session.key("my_option 7" + ENTER, "Debug Options")
    session.key(ESCAPE, "Select safe mode options")
    os.write(session.master, b"b")
    status, restored, left, whole_way = session.end()
except RuntimeError as error:
    session.process.kill()
    sys.exit("FAILED: %s" % error)

check("exit status %d after a pass" % status, status == 0)
check("terminal mode restored after the boot", restored)
check("alternate screen left after the boot", left)
for line in ["outcome: the kernel was entered", "verdict: PASS"]:
    check("report: " + line, "\n" + line + "\n" in "\n" + whole_way)
settings = re.search(r"\n  /safemode/:\n(.*?)\nprocessors:", whole_way, re.S)
expected = ["my_option 7", "safemode true", "BlockedEntries {", "old-state-marker", "}",
            "EntryBlacklist {", "old-state-marker", "}"]
check("the safe-mode settings text", settings is not None
      and settings.group(1).split("\n") == ["    " + line for line in expected])
check("the older state in the boot volume message",
      re.search(r'\n  packages state \(\w+\): "state_2024-05-01_12:00:00"\n', whole_way))

# Every other way out gives the terminal back and says how the run ended:
# steps of a text to wait for and a key or signal to send then.
ways_out = [
    ("Reboot", "disk.img", [("Continue booting", "r")], 1,
     "outcome: the machine stopped: reset: cold"),
    ("Ctrl-C in the menu after the kernel was not found", "no-kernel.img",
     [("Continue booting", "b"), ("Cannot continue booting (Boot volume is not valid)", "\x03")],
     1, "outcome: the boot ended in the boot menu: Ctrl-C on the terminal"),
    ("SIGTERM", "disk.img", [("Continue booting", signal.SIGTERM)], -signal.SIGTERM, ""),
    ("SIGINT", "disk.img", [("Continue booting", signal.SIGINT)], -signal.SIGINT, ""),
]
for name, disk, steps, expected_status, line in ways_out:
    session = Session(work + "/" + disk)
    try:
        for shown, action in steps:
            session.wait_for(shown)
            if isinstance(action, str):
                os.write(session.master, action.encode())
            else:
                session.process.send_signal(action)
        status, restored, left, report = session.end()
    except RuntimeError as error:
        session.process.kill()
        sys.exit("FAILED: %s: %s" % (name, error))
    check("%s: exit status %d" % (name, status), status == expected_status)
    check("%s: terminal mode restored" % name, restored)
    check("%s: alternate screen left" % name, left)
    check("%s: report %r" % (name, report), report.strip() == line)

# A terminal smaller than a UEFI console's 80 by 25 is refused untouched.
status, restored, left, output = Session(work + "/disk.img", columns=79).end()
check("79 columns refused", status != 0 and restored and not left
      and "at least 80 columns and 25 rows, this one has 79 and 30" in output)

if failures:
    print("report of the whole way:\n" + whole_way)
    sys.exit("FAILED: " + "; ".join(failures))
PYTHON
