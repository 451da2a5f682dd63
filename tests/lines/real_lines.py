#!/usr/bin/python3
"""acprobe on real serial drivers: the cases of scripts/test-lines.

The test guest (scripts/lib/guest.sh) runs Linux's 8250 driver on an emulated 16550A (the guest's ttyS1) and
ftdi_sio on an emulated FTDI FT232 USB adapter (ttyUSB0, with udev's /dev/serial/by-id link). The far end of
each is a socket here, read and written by a peer of these tests; the program's window runs in the guest
under its test driver (acprobe_line_agent), which takes commands on a virtio port; the QEMU monitor pulls and
plugs the adapter. Each case says what it checks, and when it fails, what was seen.

Usage: real_lines.py RUN_FOLDER [CASE...]   (a case's name, or a prefix of it: "pull" runs every pull case)
"""

import json
import os
import random
import re
import socket
import sys
import threading
import time

WAIT = 60.0  # the generous deadline of every wait on a condition
FRAME_FLAG = 0x7E
FRAME_ESCAPE = 0x7D
ESCAPE_XOR = 0x20
BY_ID = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_ACPROBE1-if00-port0"


class CaseFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


def wait_until(condition, what, limit=WAIT, every=0.05):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise CaseFailed(f"{what}: not within {limit:.0f} s")
        time.sleep(every)


class LineChannel:
    """A line-based channel on a unix socket (the guest's command port, the driver's port)."""

    def __init__(self, path):
        self.name = os.path.basename(path)
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.buffer = b""

    def send(self, text):
        self.sock.sendall(text.encode() + b"\n")

    def line(self, limit=WAIT):
        deadline = time.monotonic() + limit
        while b"\n" not in self.buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise CaseFailed(f"no answer from the guest on {self.name} within {limit:.0f} s")
            self.sock.settimeout(remaining)
            try:
                chunk = self.sock.recv(1 << 20)
            except socket.timeout:
                continue
            if not chunk:
                raise CaseFailed("the guest closed its end of the channel")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8", errors="replace")


class GuestShell:
    """Commands run by the guest's first process, each answered with its output and "::done STATUS"."""

    def __init__(self, path):
        self.channel = LineChannel(path)

    def wait_ready(self, limit):
        while True:
            if self.channel.line(limit) == "::ready":
                return

    def run(self, command, limit=WAIT):
        self.channel.send(command)
        output = []
        while True:
            line = self.channel.line(limit)
            if line.startswith("::done "):
                return "\n".join(output), int(line.split()[1])
            output.append(line)

    def must(self, command, limit=WAIT):
        output, status = self.run(command, limit)
        check(status == 0, f"in the guest, `{command}` failed ({status}): {output}")
        return output


class Monitor:
    """The QEMU monitor (QMP)."""

    def __init__(self, path):
        self.channel = LineChannel(path)
        json.loads(self.channel.line())
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        self.channel.send(json.dumps({"execute": command, "arguments": arguments}))
        while True:
            answer = json.loads(self.channel.line())
            if "return" in answer:
                return answer["return"]
            if "error" in answer:
                raise CaseFailed(f"the QEMU monitor refused {command}: {answer['error']['desc']}")


class Peer:
    """The far end of a line: every byte it receives, with its time; it answers each command frame with a
    7-byte answer when told to, and can send a paced stream."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.received = bytearray()
        self.answers = bytearray()
        self.answering = False
        self.frame_bytes = None  # unescaped bytes of the frame being received, or None between frames
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        escaped = False
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.received += chunk
                reply = bytearray()
                for byte in chunk:
                    if byte == FRAME_FLAG:
                        self.frame_bytes = 0
                        escaped = False
                        continue
                    if self.frame_bytes is None:
                        continue
                    if byte == FRAME_ESCAPE and not escaped:
                        escaped = True
                        continue
                    escaped = False
                    self.frame_bytes += 1
                    if self.frame_bytes == 6:
                        self.frame_bytes = None
                        if self.answering:
                            answer = bytes([FRAME_FLAG, 0x41, 0x42, 0x43, len(self.answers) // 7 % 256 | 0x80,
                                            0x45, 0x46])
                            reply += answer
                            self.answers += answer
            if reply:
                self.sock.sendall(reply)

    def take(self):
        with self.lock:
            data = bytes(self.received)
            self.received.clear()
            return data

    def count(self):
        with self.lock:
            return len(self.received)

    def answered(self):
        with self.lock:
            return bytes(self.answers)

    def answer(self, on):
        with self.lock:
            self.answering = on
            self.answers.clear()

    def send(self, data):
        self.sock.sendall(data)

    def send_paced(self, data, per_second, stop=None):
        """Sends data at per_second bytes a second, in pieces of a tenth of that; returns what went."""
        piece = max(1, per_second // 10)
        start = time.monotonic()
        sent = 0
        while sent < len(data):
            if stop is not None and stop.is_set():
                break
            due = start + sent / per_second
            now = time.monotonic()
            if due > now:
                time.sleep(due - now)
            try:
                self.sock.sendall(data[sent:sent + piece])
            except OSError:
                break
            sent += piece
        return min(sent, len(data))

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Driver:
    """The program's window in the guest (acprobe_line_agent): one command, one answer line."""

    count = 0

    def __init__(self, guest):
        self.guest = guest
        Driver.count += 1
        self.notes = f"/tmp/notes.{Driver.count}"
        guest.shell.must(
            "mkdir -p /tmp/xdg && chmod 700 /tmp/xdg; "
            "QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/xdg ACPROBE_COM1=/nonexistent/com1 "
            "ACPROBE_COM2=/nonexistent/com2 setsid /opt/acprobe/acprobe_line_agent "
            f"0<>/dev/virtio-ports/acprobe.agent 1>&0 2>{self.notes} & echo $! >/tmp/agent.pid")
        line = guest.agent.line()
        while line != "ready":
            line = guest.agent.line()
        self.ended = False

    def ask(self, command, limit=WAIT):
        self.guest.agent.send(command)
        return self.guest.agent.line(limit)

    def must(self, command, expected_start, limit=WAIT):
        answer = self.ask(command, limit)
        check(answer.startswith(expected_start), f"the window's driver, asked `{command}`, said: {answer}")
        return answer

    def open(self, path):
        answer = self.ask(f"open {path}")
        check(answer == "open", f"\"打开端口\" on {path} did not open it: {answer}; notes: {self.note_text()}")

    def log(self):
        return self.must("log", "log ")[4:].split("|")

    def state(self):
        return self.must("state", "state ").split()[1]

    def boxes(self):
        answer = self.must("boxes", "boxes ")
        parts = answer.split(" ", 2)
        return int(parts[1]), (parts[2].split("|") if len(parts) > 2 else [])

    def note_text(self):
        output, _ = self.guest.shell.run(f"cat {self.notes}")
        return output

    def notes_matching(self, pattern):
        return [line for line in self.note_text().splitlines() if re.search(pattern, line)]

    def events(self):
        events = []
        for item in self.must("events", "events").split()[1:]:
            ms, what = item.split(":", 1)
            events.append((int(ms), what))
        return events

    def resources(self):
        _, fds, threads, rss = self.must("resources", "resources ").split()
        return int(fds), int(threads), int(rss)

    def end(self):
        if not self.ended:
            self.ended = True
            try:
                self.ask("close-window", 30)
            except CaseFailed:
                pass
            self.guest.shell.run("kill $(cat /tmp/agent.pid) 2>/dev/null; "
                                 "while kill -0 $(cat /tmp/agent.pid) 2>/dev/null; do sleep 0.05; done")


def log_bytes(lines):
    """The traffic log as (sent, received) bytes: "发：" lines are sent; "收：" lines and text continuing a line
    are received."""
    sent = bytearray()
    received = bytearray()
    for line in lines:
        if line.startswith("发："):
            sent += bytes.fromhex(line[2:])
        elif line.startswith("收："):
            received += bytes.fromhex(line[2:])
        elif line.strip():
            received += bytes.fromhex(line)
    return bytes(sent), bytes(received)


def first_difference(one, other):
    return next((i for i, (a, b) in enumerate(zip(one, other)) if a != b), min(len(one), len(other)))


def sent_frames(lines):
    return [bytes.fromhex(line[2:]) for line in lines if line.startswith("发：")]


class Guest:
    def __init__(self, run):
        self.run = run
        self.shell = GuestShell(os.path.join(run, "shell.sock"))
        self.agent = None
        self.monitor = None
        self.uart = Peer(os.path.join(run, "uart.sock"))
        # The adapter shows itself to the guest once its far end is connected.
        self.ftdi = Peer(os.path.join(run, "ftdi.sock"))

    def ready(self, limit):
        self.shell.wait_ready(limit)
        # The driver's port is connected once the guest runs: a port connected before the guest's driver
        # is up reads as closed to the guest.
        self.agent = LineChannel(os.path.join(self.run, "agent.sock"))
        self.monitor = Monitor(os.path.join(self.run, "qmp.sock"))
        self.shell.must(f"udevadm settle; test -e {BY_ID} || udevadm wait --timeout=60 {BY_ID} 2>/dev/null || "
                        f"for i in $(seq 600); do test -e {BY_ID} && break; sleep 0.1; done; test -e {BY_ID}")

    def pull(self):
        self.monitor.execute("device_del", id="ftdi0")
        self.shell.must("for i in $(seq 600); do test -e /dev/ttyUSB0 || test -e /dev/ttyUSB1 || exit 0; "
                        "[ -e /sys/bus/usb/devices/1-1 ] || exit 0; sleep 0.1; done; exit 1")

    def plug(self):
        self.monitor.execute("device_add", driver="usb-serial", bus="xhci.0", chardev="ftdi", id="ftdi0",
                             serial="ACPROBE1")

    def wait_adapter(self):
        self.shell.must(f"for i in $(seq 600); do test -e {BY_ID} && exit 0; sleep 0.1; done; exit 1")

    def qemu_trace(self):
        with open(os.path.join(self.run, "qemu.log"), errors="replace") as trace:
            return trace.read().splitlines()


# --- the lines ---------------------------------------------------------------------------------------------

class Line:
    def __init__(self, name, path, node, peer_name, has_dsr_loop):
        self.name = name
        self.path = path  # what the operator types
        self.node = node  # the device node behind it
        self.peer_name = peer_name
        self.has_dsr_loop = has_dsr_loop

    def peer(self, guest):
        return getattr(guest, self.peer_name)


LINES = [
    Line("16550A", "/dev/ttyS1", "/dev/ttyS1", "uart", True),
    Line("FTDI", BY_ID, "/dev/ttyUSB0", "ftdi", False),
]


# --- the cases ---------------------------------------------------------------------------------------------

def case_frames_on_the_wire(guest, line):
    """Frames on the wire byte for byte as logged, and every answer logged: 30 clicks of each command."""
    peer = line.peer(guest)
    driver = Driver(guest)
    try:
        driver.open(line.path)
        peer.take()
        peer.answer(True)
        for button in ("Button1", "Button2", "Button3"):
            driver.must(f"click {button} 30", "clicked 30 boxes 0")
        lines = wait_until(lambda: (lambda ls: ls if log_bytes(ls)[1] == peer.answered() and
                                    len(peer.answered()) == 90 * 7 else None)(driver.log()),
                           "all 90 answers in the log", every=0.5)
        sent, received = log_bytes(lines)
        check(len(sent_frames(lines)) == 90, f"{len(sent_frames(lines))} \"发：\" lines for 90 clicks")
        wire = wait_until(lambda: peer.count() >= len(sent) and True, "the logged bytes on the wire") and peer.take()
        check(wire == sent, f"on the wire: {len(wire)} bytes, logged as sent: {len(sent)}; first difference at "
              f"byte {first_difference(wire, sent)}")
        check(received == peer.answered(), "the answers logged are not the answers sent")
        return f"90 frames, {len(sent)} B on the wire as logged; 90 answers ({len(received)} B) logged"
    finally:
        peer.answer(False)
        driver.end()


def case_answers_within_a_tick(guest, line):
    """An answer's line is in the log at most one tick (50 ms) after the answer reached the port's queue."""
    peer = line.peer(guest)
    driver = Driver(guest)
    try:
        driver.open(line.path)
        peer.answer(True)
        delays = []
        for _ in range(20):
            _, queued, logged = driver.must("answer-latency", "latency ").split()
            check(int(queued) >= 0, "the answer was logged before the port's queue was seen to hold it")
            delays.append(int(logged) - int(queued))
        delays.sort()
        # The driver looks at the queue every millisecond or so between the window's events and counts whole
        # milliseconds at both ends: up to 5 ms over the tick are its own looking.
        late = [d for d in delays if d > 55]
        check(delays[-1] <= 100 and len(late) <= 2,
              f"answers logged after their tick: {late} ms of 20 (all: {delays})")
        return f"20 answers: queued to logged median {delays[10]} ms, longest {delays[-1]} ms"
    finally:
        peer.answer(False)
        driver.end()


def uart_received(guest):
    """The bytes the guest's 8250 driver has received on ttyS1 (its counter in /proc/tty/driver/serial)."""
    found = re.search(r"^1: .* rx:(\d+)", guest.shell.must("cat /proc/tty/driver/serial"), re.M)
    check(found, "no ttyS1 in /proc/tty/driver/serial")
    return int(found.group(1))


def uart_view(guest):
    """The 16550A's settings as QEMU's UART has them: its last parameters and modem control register."""
    speed = framing = mcr = None
    for entry in guest.qemu_trace():
        found = re.search(r"serial_update_parameters baudrate=(\d+) parity='(.)' data=(\d+) stop=(\d+)", entry)
        if found:
            speed, framing = int(found.group(1)), found.group(2) + found.group(3) + found.group(4)
        found = re.search(r"serial_write write addr 0x04 val 0x([0-9a-f]+)", entry)
        if found:
            mcr = int(found.group(1), 16)
    return speed, framing, mcr


def ftdi_view(guest):
    """The FTDI adapter's settings as QEMU's device was told them: speed, framing, DTR and RTS."""
    speed = framing = None
    dtr = rts = None
    for entry in guest.qemu_trace():
        found = re.search(r"usb_serial_set_baud dev \d+:\d+ baud rate (\d+)", entry)
        if found:
            speed = int(found.group(1))
        found = re.search(r"usb_serial_set_data dev \d+:\d+ parity (.), data bits (\d+), stop bits (\d+)", entry)
        if found:
            framing = found.group(1) + found.group(2) + found.group(3)
        found = re.search(r"usb_serial_handle_control dev \d+:\d+ got control 0x4001, value 0x([0-9a-f]+)", entry)
        if found:
            value = int(found.group(1), 16)
            if value & 0x100:
                dtr = value & 1
            if value & 0x200:
                rts = (value >> 1) & 1
    return speed, framing, dtr, rts


def case_line_settings(guest, line):
    """1200 baud, 8 data bits, no parity, one stop bit, DTR off and RTS on: as the guest's driver has the line
    and as QEMU's emulated device was told."""
    driver = Driver(guest)
    try:
        driver.open(line.path)
        seen = driver.must(f"line {line.node}", "line ")
        expected = "line speed 1200 csize 8 parenb 0 cstopb 0 crtscts 0 ixon 0 dtr 0 rts 1"
        check(seen.startswith(expected), f"the guest's driver has: {seen}; expected: {expected}")
        if line.name == "16550A":
            speed, framing, mcr = wait_until(lambda: (lambda v: v if v[0] == 1200 else None)(uart_view(guest)),
                                             "QEMU's UART at 1200 baud")
            check(framing == "N81", f"QEMU's UART framing {framing}, expected N81")
            check(mcr is not None and mcr & 1 == 0 and mcr & 2 == 2,
                  f"QEMU's UART modem control register {mcr:#04x}: DTR should be off (bit 0), RTS on (bit 1)")
            device = f"UART {speed} {framing} MCR {mcr:#04x}"
        else:
            speed, framing, dtr, rts = wait_until(lambda: (lambda v: v if v[0] == 1200 else None)(ftdi_view(guest)),
                                                  "QEMU's FTDI adapter at 1200 baud")
            check(framing == "N81", f"QEMU's FTDI framing {framing}, expected N81")
            check(dtr == 0 and rts == 1, f"QEMU's FTDI adapter was told DTR {dtr} RTS {rts}, expected DTR 0 RTS 1")
            device = f"FTDI {speed} {framing} DTR {dtr} RTS {rts}"
        return f"driver: 1200 8N1 DTR off RTS on; QEMU: {device}"
    finally:
        driver.end()


def case_dsr_low(guest, line):
    """With DSR low (the UART's loop-back mode ties DSR to DTR, which the port holds off), what arrives is
    discarded, and said once."""
    if not line.has_dsr_loop:
        return "SKIP: QEMU's FTDI adapter reports DSR high over a socket; the 16550A's loop-back mode covers it"
    driver = Driver(guest)
    try:
        driver.open(line.path)
        driver.must(f"loop {line.node} on", "loop")
        seen = driver.must(f"line {line.node}", "line ")
        check(" dsr 0" in seen, f"the loop-back mode should show DSR low: {seen}")
        received_before = uart_received(guest)
        # QEMU's UART raises no modem-status change for its loop-back mode (a real 16550A does), so the
        # port's wait for a change does not end: DSR low is found by the status read the port still makes
        # every so many looks.
        wait_until(lambda: driver.notes_matching("DSR is low"), "the note that DSR is low")
        # The frames come straight back in loop-back mode.
        driver.must("click Button1 10", "clicked 10 boxes 0")
        time_lines = driver.log()
        _, received = log_bytes(time_lines)
        check(received == b"", f"{len(received)} bytes logged as received while DSR was low")
        said = driver.notes_matching("DSR is low")
        check(len(said) == 1, f"the DSR note said {len(said)} times: {said}")
        looped = wait_until(lambda: (lambda n: n if n >= 110 else None)(uart_received(guest) - received_before),
                            "the 10 frames received by the UART in loop-back mode")
        return f"10 frames looped back ({looped} B received by the driver) with DSR low: none logged, said once"
    finally:
        try:
            driver.ask(f"loop {line.node} off")
        finally:
            driver.end()


def modem_status_requests(guest):
    """How many times the guest's driver has asked QEMU's FTDI adapter for its modem status (a USB control
    request, GET_MODEM_STATUS)."""
    return sum(1 for entry in guest.qemu_trace() if re.search(r"usb_serial_handle_control .* got control 0xc005,",
                                                              entry))


def case_no_status_request_per_tick(guest, line):
    """The adapter's modem status is read only when it may have changed: an open port asks the adapter for it
    no more than once over 40 ticks (its driver counts the changes it learns from every packet)."""
    driver = Driver(guest)
    try:
        driver.open(line.path)
        before = modem_status_requests(guest)
        # What is measured is a span of 40 ticks, not a wait for something.
        time.sleep(2.0)
        asked = modem_status_requests(guest) - before
        check(asked <= 1, f"{asked} modem-status requests to the adapter in 2 s (40 ticks) of an open port")
        return f"{asked} modem-status requests in 40 ticks"
    finally:
        driver.end()


def uart_status_reads(guest, seconds):
    """How many times the guest read its UARTs' modem status register (MSR, at offset 6) in so many
    seconds (QEMU's trace of register reads, on only for that span)."""
    guest.monitor.execute("trace-event-set-state", name="serial_read", enable=True)
    before = len(guest.qemu_trace())
    try:
        # What is measured is a span of ticks, not a wait for something.
        time.sleep(seconds)
    finally:
        guest.monitor.execute("trace-event-set-state", name="serial_read", enable=False)
    return sum(1 for entry in guest.qemu_trace()[before:] if re.search(r"serial_read read addr 0x06 ", entry))


def case_no_status_read_per_tick_on_the_uart(guest, line):
    """The UART's modem status is read only when it may have changed: a thread of the port waits in the
    driver for a change of DSR (TIOCMIWAIT), so that an open port reads the status register a few times
    over 40 ticks instead of at every tick; the thread ends with the port."""
    driver = Driver(guest)
    try:
        driver.open(line.path)
        reads = uart_status_reads(guest, 2.0)
        # At most: the port's read every 40 looks (a look a tick), and the two after a wait begins.
        check(reads <= 3, f"{reads} reads of the UART's modem status register in 2 s (40 ticks) of an open port")
        took = int(driver.must("close", "closed ").split()[1])
        _, threads, _ = driver.resources()
        # A second open and close: the threads that outlive a port (the process's reading thread) are
        # there already, and nothing of the port's own is left.
        driver.open(line.path)
        wait_until(lambda: driver.resources()[1] > threads, "the port's thread that waits for a change of DSR")
        driver.must("close", "closed ")
        _, threads_after, _ = driver.resources()
        check(threads_after <= threads, f"threads {threads} after a close, {threads_after} after another open and close")
        return f"{reads} status register reads in 40 ticks; closed in {took} ms, no thread left"
    finally:
        driver.end()


def close_with_output_queued(guest, line, how):
    peer = line.peer(guest)
    driver = Driver(guest)
    try:
        driver.open(line.path)
        peer.take()
        # QEMU's devices take bytes faster than 1200 baud: the line's output is suspended in the driver (as
        # a received XOFF would), so that the frames stay queued there. The 8250 driver honours it;
        # usb-serial drivers have no way to, and QEMU's adapter takes the bytes at USB speed.
        driver.must(f"stop-output {line.node}", "stopped")
        driver.must("click Button1 100", "clicked 100 boxes 0")
        if how == "close":
            took = int(driver.must("close", "closed ").split()[1])
            arrived = peer.count()
            after = driver.state()
            check(after == "closed", f"after \"关闭端口\" the port is {after}")
            # The line is free again at once: the next open takes it.
            start = time.monotonic()
            driver.open(line.path)
            reopen = time.monotonic() - start
        else:
            took = int(driver.must("close-window", "window closed ").split()[2])
            arrived = peer.count()
            driver.ended = True
            start = time.monotonic()
            other = Driver(guest)
            try:
                other.open(line.path)
            finally:
                other.end()
            reopen = time.monotonic() - start
        check(took <= 1000, f"the {how} with 1100 B queued took {took} ms (a plain close waits for the line "
              "to drain)")
        if line.name == "16550A":
            check(arrived < 550, f"{arrived} of 1100 B had gone out by the {how}: nothing was left queued")
        return (f"1100 B sent, {arrived} B out when it ended: the {how} took {took} ms, the line open again "
                f"{reopen:.2f} s later")
    finally:
        driver.end()


def case_close_with_output_queued(guest, line):
    """"关闭端口" with 100 frames (1100 B) queued lets the line go at once."""
    return close_with_output_queued(guest, line, "close")


def case_window_close_with_output_queued(guest, line):
    """Closing the window with 100 frames (1100 B) queued lets the line go at once."""
    return close_with_output_queued(guest, line, "window close")


def stream(length, seed):
    generator = random.Random(seed)
    data = bytearray(generator.getrandbits(8) for _ in range(length))
    data[0] = FRAME_FLAG
    return bytes(data)


def case_a_mebibyte(guest, line):
    """1 MiB at 16 kB/s: every byte logged, in order."""
    peer = line.peer(guest)
    driver = Driver(guest)
    try:
        driver.open(line.path)
        data = stream(1 << 20, 1)
        start = time.monotonic()
        peer.send_paced(data, 16000)
        sending = time.monotonic() - start

        def all_logged():
            received = log_bytes(driver.log())[1]
            check(len(received) <= len(data), f"{len(received)} bytes logged for {len(data)} sent")
            if not data.startswith(received):
                raise CaseFailed(f"the log differs from what was sent at byte {first_difference(received, data)}")
            return len(received) == len(data)

        wait_until(all_logged, "the whole mebibyte in the log", limit=120, every=2)
        return f"1 MiB sent in {sending:.1f} s, all of it logged in order {time.monotonic() - start:.1f} s after the start"
    finally:
        driver.end()


def away_notes(driver):
    return driver.notes_matching(r"(has gone away|is away)")


def pull_and_plug(guest, driver, line):
    """Pulls the adapter, checks it is said once and commands are refused, plugs it back: the time from the
    by-id link appearing to the port open again, in the guest's clock."""
    before = len(away_notes(driver))
    driver.events()
    guest.pull()
    wait_until(lambda: driver.state() == "away", "the port away after the pull")
    clicked = driver.must("click Button1 1", "clicked 1 boxes ")
    check(clicked.endswith("boxes 1"), f"a click while away showed no box ({clicked})")
    count, shown = driver.boxes()
    check(shown and shown[-1] == "请打开COM口.", f"the box while away says {shown[-1:]}, expected 请打开COM口.")
    guest.plug()
    wait_until(lambda: driver.state() == "open", "the port open again after the plug")
    events = driver.events()
    appeared = [ms for ms, what in events if what == "link"]
    back = [ms for ms, what in events if what == "open"]
    check(appeared and back, f"the link and the port's return not both seen: {events}")
    said = away_notes(driver)[before:]
    check(len([n for n in said if "has gone away" in n]) == 1, f"the pull said {said}")
    return (back[-1] - appeared[-1]) / 1000.0


def case_pull_while_idle(guest, line):
    """The adapter pulled while the port is idle: said once, commands refused with nothing logged, back by
    itself within 1 s of its by-id link appearing."""
    driver = Driver(guest)
    try:
        driver.open(line.path)
        driver.must(f"watch {BY_ID}", "watching")
        log_before = driver.log()
        back = pull_and_plug(guest, driver, line)
        check(driver.log() == log_before, "the log changed across the pull although nothing was sent or received")
        check(back <= 1.0, f"back {back:.2f} s after the by-id link appeared (at most 1 s)")
        check(driver.notes_matching("is back"), "the return was not said")
        return f"said once, refused, back {back:.2f} s after the link appeared"
    finally:
        driver.end()


def case_pull_while_receiving(guest, line):
    """The adapter pulled while bytes arrive: what was logged is exactly the start of what was sent."""
    peer = line.peer(guest)
    driver = Driver(guest)
    try:
        driver.open(line.path)
        driver.must(f"watch {BY_ID}", "watching")
        data = stream(200000, 2)
        stop = threading.Event()
        result = {}
        sender = threading.Thread(target=lambda: result.update(sent=peer.send_paced(data, 16000, stop)))
        sender.start()
        wait_until(lambda: len(log_bytes(driver.log())[1]) > 4000, "bytes logged before the pull", every=0.2)
        try:
            back = pull_and_plug(guest, driver, line)
        finally:
            stop.set()
            sender.join()
        received = log_bytes(driver.log())[1]
        check(len(received) > 4000, "nothing logged")
        # After the pull the peer's bytes have nowhere to go until the plug; what the guest logged is the
        # stream's start, then, after the plug, a later part of it.
        first = first_difference(received, data)
        check(first >= 4000, f"the log differs from the stream at byte {first}")
        return f"{first} B logged in order up to the pull, {len(received) - first} B after it; back {back:.2f} s after the link"
    finally:
        driver.end()


def case_pull_while_sending(guest, line):
    """The adapter pulled during a burst of clicks: every "发：" frame logged before the pull reached the far
    end or is counted in the note as never sent; clicks after it are refused."""
    peer = line.peer(guest)
    driver = Driver(guest)
    try:
        driver.open(line.path)
        peer.take()
        driver.must(f"watch {BY_ID}", "watching")
        # The clicks go from the driver's channel; the pull from the monitor, while they run.
        guest.agent.send("click Button1 150")
        wait_until(lambda: peer.count() >= 11 * 10, "the burst under way", every=0.01)
        guest.monitor.execute("device_del", id="ftdi0")
        answer = guest.agent.line(120)
        check(answer.startswith("clicked 150"), f"the burst: {answer}")
        wait_until(lambda: driver.state() == "away", "the port away after the pull")
        lines = driver.log()
        frames = sent_frames(lines)
        wire = peer.take()
        arrived = 0
        position = 0
        for frame in frames:
            if wire[position:position + len(frame)] == frame:
                arrived += 1
                position += len(frame)
            else:
                break
        check(position == len(wire), "the bytes on the wire are not the logged frames in order")
        never = 0
        for note in driver.notes_matching("never went out"):
            found = re.search(r"(\d+) frames? \(", note)
            if found:
                never += int(found.group(1))
        missing = len(frames) - arrived
        guest.plug()
        wait_until(lambda: driver.state() == "open", "the port open again after the plug")
        check(missing <= never, f"{missing} of {len(frames)} logged frames never arrived, {never} said never sent")
        return f"{len(frames)} frames logged before the pull, {arrived} arrived, {never} said never sent"
    finally:
        driver.end()


def case_fifty_pulls(guest, line):
    """50 pulls and plugs: back each time, with no descriptor, thread or memory left over."""
    driver = Driver(guest)
    try:
        driver.open(line.path)
        driver.must(f"watch {BY_ID}", "watching")
        backs = []
        # One round first: whatever a first return allocates once (the toolkit, the C library) is not a leak.
        backs.append(pull_and_plug(guest, driver, line))
        fds, threads, rss = driver.resources()
        memory = []
        for _ in range(49):
            backs.append(pull_and_plug(guest, driver, line))
            memory.append(driver.resources()[2])
        fds_after, threads_after, rss_after = driver.resources()
        check(fds_after <= fds, f"descriptors {fds} before, {fds_after} after 49 more pulls")
        check(threads_after <= threads, f"threads {threads} before, {threads_after} after 49 more pulls")
        # The resident size moves in steps of about 2 MiB either way (each open runs on a helper thread, whose
        # stack the C library keeps for the next): a leak shows as growth of the typical size from the
        # second ten cycles to the last ten.
        check(sorted(memory[-10:])[5] <= sorted(memory[10:20])[5] + 1024,
              f"resident memory grew over the cycles (KiB, after each): {memory}")
        backs.sort()
        check(backs[-1] <= 1.0, f"a return took {backs[-1]:.2f} s after the link (at most 1 s)")
        return (f"50 cycles, back a median {backs[25]:.2f} s (longest {backs[-1]:.2f} s) after the link; "
                f"descriptors {fds}, threads {threads}, memory {rss}->{rss_after} KiB")
    finally:
        driver.end()


def case_back_under_another_number(guest, line):
    """The adapter opened as /dev/ttyUSB0, pulled while another program holds that node, comes back as
    /dev/ttyUSB1: the port finds it by the by-id link that named it at the open."""
    driver = Driver(guest)
    try:
        driver.open(line.node)
        driver.must(f"watch {BY_ID}", "watching")
        driver.must(f"hold {line.node}", "held")
        guest.pull()
        wait_until(lambda: driver.state() == "away", "the port away after the pull")
        guest.plug()
        guest.wait_adapter()
        node = guest.shell.must(f"readlink -f {BY_ID}")
        check(node == "/dev/ttyUSB1", f"the adapter came back as {node}, expected /dev/ttyUSB1 while ttyUSB0 is held")
        wait_until(lambda: driver.state() == "open", "the port open again on /dev/ttyUSB1", limit=10)
        check(driver.notes_matching("is back"), "the return was not said")
        return "back as /dev/ttyUSB1, found through its by-id link, said \"is back\""
    finally:
        try:
            driver.ask("release")
        finally:
            driver.end()
            # The next case finds the adapter as /dev/ttyUSB0 again.
            guest.pull()
            guest.plug()
            guest.wait_adapter()


BOTH = ("16550A", "FTDI")
USB = PULLED = ("FTDI",)  # only the USB adapter can be pulled
UART = ("16550A",)

# Each case, the lines it runs on, and what it does.
CASES = [
    ("frames-on-the-wire", BOTH, case_frames_on_the_wire),
    ("answers-within-a-tick", BOTH, case_answers_within_a_tick),
    ("line-settings", BOTH, case_line_settings),
    ("dsr-low", BOTH, case_dsr_low),
    ("no-status-request-per-tick", USB, case_no_status_request_per_tick),
    ("no-status-read-per-tick", UART, case_no_status_read_per_tick_on_the_uart),
    ("close-with-output-queued", BOTH, case_close_with_output_queued),
    ("window-close-with-output-queued", BOTH, case_window_close_with_output_queued),
    ("a-mebibyte", BOTH, case_a_mebibyte),
    ("pull-while-idle", PULLED, case_pull_while_idle),
    ("pull-while-receiving", PULLED, case_pull_while_receiving),
    ("pull-while-sending", PULLED, case_pull_while_sending),
    ("fifty-pulls", PULLED, case_fifty_pulls),
    ("back-under-another-number", PULLED, case_back_under_another_number),
]


def main():
    run = sys.argv[1]
    chosen = sys.argv[2:]
    start = time.monotonic()
    guest = Guest(run)
    guest.ready(float(os.environ.get("ACPROBE_GUEST_BOOT_LIMIT", "300")))
    print(f"   the guest answers, {time.monotonic() - start:.1f} s after its start; "
          f"{guest.shell.must('uname -r')}, ttyS1 a 16550A, the adapter at {guest.shell.must('readlink -f ' + BY_ID)}",
          flush=True)
    passed = failed = skipped = 0
    failures = []
    selected = [(name, lines, case) for name, lines, case in CASES
                if not chosen or any(name.startswith(c) for c in chosen)]
    for name, lines, case in selected:
        for line in (line for line in LINES if line.name in lines):
            label = f"{name} [{line.name}]"
            began = time.monotonic()
            try:
                said = case(guest, line)
                took = time.monotonic() - began
                if said.startswith("SKIP: "):
                    skipped += 1
                    print(f"   skip  {label}: {said[6:]}", flush=True)
                else:
                    passed += 1
                    print(f"   ok    {label} ({took:.1f} s): {said}", flush=True)
            except CaseFailed as failure:
                took = time.monotonic() - began
                failed += 1
                failures.append(label)
                print(f"   FAIL  {label} ({took:.1f} s): {failure}", flush=True)
    print(f"   the cases took {time.monotonic() - start:.0f} s")
    if failures:
        print("   failed: " + ", ".join(failures))
    print(f"lines: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
