#!/usr/bin/env python3
"""camera-rescue.exe on a console window of its own, as Explorer starts it, under wine.

Wine gives a program started from a terminal a console of its own on that terminal (the only
process on it, both streams on it: what Explorer's window gives on Windows), and a program started
with pipes for its streams none at all. So each case here starts the program under wine on a
pseudo-terminal and types into it as a rescuer would: a double-click (no folder: it asks for
one, a folder named in UTF-16 with a space, a trailing backslash and letters beyond ASCII is
dragged in), a folder dropped on it, --help, a start from cmd (two processes on the console: no
question, no waiting) and one with pipes.

Usage: explorer_window.py WINE-COMMAND... -- CAMERA-RESCUE.EXE SCRATCH-FOLDER
"""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import tty

TIMEOUT = 60  # seconds for each thing awaited: wine starts slowly on a busy machine


class Window:
    """A program under wine on a pseudo-terminal: its screen as plain text, and its keyboard."""

    def __init__(self, command, folder):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.environ["LANG"] = "C.UTF-8"  # the terminal's characters, as wine reads them
            # Keys as typed (an Enter typed before wine's console takes the terminal must not
            # become a line feed), and lines as long as the program's.
            tty.setraw(0)
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
            os.execvp(command[0], command)
        self.raw = b""
        self.status = None

    def screen(self):
        # Wine's console draws a space as "cursor forward", and hides the cursor as it writes.
        text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), self.raw)
        text = re.sub(rb"\x1b\][^\x07]*\x07", b"", text)
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)
        return text.replace(b"\r", b"").decode("utf-8", errors="replace")

    def _read(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # the program ended and the terminal closed
            data = b""
        self.raw += data
        return bool(data)

    def wait_for(self, text):
        end = time.monotonic() + TIMEOUT
        while text not in self.screen():
            if time.monotonic() > end or not self._read(0.2):
                raise AssertionError(f"never shown: {text!r}\n--- screen:\n{self.screen()}")

    def type(self, line):
        os.write(self.fd, line.encode("utf-8") + b"\r")

    def running(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status is None

    def end(self):
        """The exit status, once the program has ended by itself."""
        end = time.monotonic() + TIMEOUT
        while self.running():
            if time.monotonic() > end:
                os.kill(self.pid, signal.SIGKILL)
                raise AssertionError(f"did not end by itself\n--- screen:\n{self.screen()}")
            self._read(0.1)
        while self._read(0):
            pass
        os.close(self.fd)
        return self.status


def check(condition, message, window):
    if not condition:
        raise AssertionError(f"{message}\n--- screen:\n{window.screen()}")


def still_open(window):
    """The window stays open, waiting for Enter, after all it had to say."""
    time.sleep(2)
    check(window.running(), "the window closed without Enter being pressed", window)


def main():
    split = sys.argv.index("--")
    wine, (program, scratch) = sys.argv[1:split], sys.argv[split + 1:]
    shutil.rmtree(scratch, ignore_errors=True)
    card = os.path.join(scratch, "Karte K\u00e4se \u5199")
    os.makedirs(os.path.join(card, "DCIM"))
    with open(os.path.join(card, "DCIM", "pic.dc2"), "wb") as f:
        f.write(bytes(124928))  # a DC20 raw file of the full width, all black
    # A file the summary names: shown in the window as UTF-8, as the program writes it.
    odd_name = "Bild \u00e4 \u5199.dc2"
    with open(os.path.join(card, "DCIM", odd_name), "wb") as f:
        f.write(bytes(100))
    windows_card = "Z:" + os.path.abspath(card).replace("/", "\\")
    press_enter = "Press Enter to close this window."
    failures = 0

    def case(name, run):
        nonlocal failures
        try:
            run()
            print(f"ok: {name}")
        except AssertionError as error:
            failures += 1
            print(f"FAILED: {name}: {error}")

    def double_click():
        window = Window(wine + [program], scratch)
        window.wait_for("Drag the card's folder into this window and press Enter.\n")
        window.type("")
        window.wait_for("Nothing was dragged in.")
        window.type('"Z:\\nowhere\\"')
        window.wait_for("There is no file or folder Z:\\nowhere\\.\nDrag")
        # As Explorer pastes a folder with a space: quoted, here with a backslash at its end.
        window.type(f'"{windows_card}\\"')
        window.wait_for("Converted:           1 (DC20 1")
        window.wait_for(f"{odd_name}: cut short (100 bytes), before the first row\n")
        window.wait_for(press_enter)
        still_open(window)
        window.type("")
        check(window.end() == 0, f"status {window.status}", window)
        pictures = os.listdir(os.path.join(card, "DCIM"))
        check("pic.png" in pictures or "pic.tga" in pictures, f"pictures: {pictures}", window)

    def dropped():
        window = Window(wine + [program, windows_card], scratch)
        window.wait_for("Failed:              0")
        window.wait_for(press_enter)
        still_open(window)
        window.type("")
        check(window.end() == 0, f"status {window.status}", window)
        check("Drag" not in window.screen(), "asked for a folder it was given", window)

    def help_text():
        window = Window(wine + [program, "--help"], scratch)
        check(window.end() == 0, f"status {window.status}", window)
        check("Usage: camera-rescue" in window.screen(), "no help", window)
        check(press_enter not in window.screen(), "waited after --help", window)

    def from_cmd():
        for arguments in ([windows_card], []):
            window = Window(wine + ["cmd.exe", "/c", "Z:" + program.replace("/", "\\")] + arguments,
                            scratch)
            status = window.end()
            screen = window.screen()
            check(press_enter not in screen and "Drag" not in screen,
                  "asked or waited on cmd's console", window)
            check(status == (0 if arguments else 2), f"status {status}", window)

    def from_script():
        # Pipes, as a script or the test harness gives them: wine starts no console at all.
        for arguments, status in (([windows_card], 0), ([], 2)):
            run = subprocess.run(wine + [program] + arguments, cwd=scratch, input=b"\r\n",
                                 capture_output=True, timeout=TIMEOUT)
            output = (run.stdout + run.stderr).decode("utf-8", errors="replace")
            if run.returncode != status or press_enter in output or "Drag" in output:
                raise AssertionError(f"status {run.returncode}\n--- output:\n{output}")

    case("double-clicked, it asks for the folder and waits at the end", double_click)
    case("a folder dropped on it, it waits at the end", dropped)
    case("--help on a console of its own: no waiting", help_text)
    case("started from cmd: neither question nor waiting", from_cmd)
    case("started with pipes: neither question nor waiting", from_script)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
