"""A QEMU guest with a floppy drive and a USB 1.1 removable mass-storage
device. The guest's serial console is the terminal of what runs in it; the
host types on it and swaps the media through QMP, as a person at the machine
would. Every wait is bounded. Stdlib only."""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time


class GuestError(Exception):
    pass


def collapse(output):
    """Console text with each run of overwritten progress lines cut down to
    its last one."""
    lines = output.decode(errors="replace").replace("\r\n", "\n").split("\n")
    return "\n".join(line.rsplit("\r", 1)[-1] for line in lines)


def die_with_parent():
    """In the child: the kernel ends QEMU when the test that started it ends,
    however it ends (PR_SET_PDEATHSIG)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def qemu_binary():
    return shutil.which("qemu-system-x86_64")


def kvm_usable():
    return os.access("/dev/kvm", os.R_OK | os.W_OK)


class Qmp:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise GuestError("no QMP socket at " + path)
                time.sleep(0.05)
        self.buffer = b""
        self.events = []
        self._message(10)  # greeting
        self.command("qmp_capabilities")

    def _message(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise GuestError("QMP did not answer")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise GuestError("QMP closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **args):
        self.sock.sendall(json.dumps({"execute": name, "arguments": args}).encode() + b"\n")
        while True:
            reply = self._message(30)
            if "event" in reply:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise GuestError("QMP %s %r: %s" % (name, args, reply["error"]))
            return reply.get("return")

    def wait_event(self, name, timeout=30, **data):
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events:
                if event["event"] == name and all(
                        event.get("data", {}).get(k) == v for k, v in data.items()):
                    self.events.remove(event)
                    return event
            self.events.append(self._message(max(0.1, deadline - time.monotonic())))


class Guest:
    """Boots the kernel with the initramfs; `floppy` and `usb` are the image
    files in the drives at boot (None: the drive is empty)."""

    def __init__(self, kernel, initramfs, accel="tcg", floppy=None, usb=None,
                 trace=None, usb_commandlog=False, timeout=120, log=None,
                 usb_storage=True, extra_args=(), wait_for=None):
        self.timeout = timeout
        self.log = log
        self.dir = tempfile.mkdtemp(prefix="flopdup-qemu-")
        self.qmp_path = os.path.join(self.dir, "qmp")
        self.events_path = os.path.join(self.dir, "events")
        self.events = b""
        self.output = b""
        self.seen = 0
        self.usb_serial = 0
        self.usb_node = None
        argv = [qemu_binary(), "-machine", "pc", "-accel", accel, "-m", "256",
                "-smp", "1", "-no-reboot", "-nodefaults", "-display", "none",
                "-kernel", kernel, "-initrd", initramfs,
                "-append", "console=ttyS0 quiet loglevel=1 panic=-1" + (
                    " flopdup_wait=" + ",".join(wait_for) if wait_for else ""),
                "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
                "-chardev", "socket,id=events,path=%s,server=on,wait=off" % self.events_path,
                "-serial", "chardev:events",
                "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
                "-device", "floppy,unit=0,id=fd0,drive-type=144",
                "-device", "piix3-usb-uhci,id=uhci"] + list(extra_args)
        if trace:
            argv += ["-msg", "timestamp=on",
                     "-trace", "enable=%s,file=%s" % (trace[0], trace[1])]
        self.usb_commandlog = usb_commandlog
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True,
                                     preexec_fn=die_with_parent)
        try:
            self.qmp = Qmp(self.qmp_path, time.monotonic() + 10)
            self.events_sock = socket.socket(socket.AF_UNIX)
            self.events_sock.connect(self.events_path)
            if floppy:
                self.insert_floppy(floppy)
            if usb_storage:
                self.plug_usb(usb)
            self.expect(r"@@READY", timeout)
            if b"@@INSMOD-FAILED" in self.output:
                raise GuestError("a module did not load:\n" + self.text())
        except BaseException:
            self.close()
            raise

    # -- the console ----------------------------------------------------
    def text(self):
        return self.output.decode(errors="replace")

    def _read_some(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return
        fd = self.proc.stdout.fileno()
        if select.select([fd], [], [], left)[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                err = self.proc.stderr.read().decode(errors="replace")
                raise GuestError("QEMU ended: %s\n%s" % (err, collapse(self.output[-3000:])))
            self.output += chunk
            if self.log:
                self.log.write(chunk.decode(errors="replace"))
                self.log.flush()

    def expect(self, pattern, timeout=None):
        """Waits for `pattern` (a regular expression) after the last text
        waited for; returns the match."""
        regex = re.compile(pattern.encode() if isinstance(pattern, str) else pattern)
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            match = regex.search(self.output, self.seen)
            if match:
                self.seen = match.end()
                return match
            if time.monotonic() >= deadline:
                raise GuestError("no %r within %.0f s; console since the last wait:\n%s"
                                 % (pattern, timeout or self.timeout,
                                    collapse(self.output[self.seen:])))
            self._read_some(deadline)

    def send(self, data):
        self.proc.stdin.write(data.encode() if isinstance(data, str) else data)
        self.proc.stdin.flush()

    def start(self, command):
        """Starts a shell command line on the console."""
        self.send(command + "\n")

    def finish(self, timeout=None):
        """Waits for the command started last to end; its exit status."""
        return int(self.expect(r"@@DONE (\d+)\r?\n", timeout).group(1))

    def shell(self, command, timeout=None):
        """Runs a command to its end; (status, what it printed)."""
        start = len(self.output)
        self.start(command)
        status = self.finish(timeout)
        printed = self.output[start:self.seen].decode(errors="replace")
        return status, printed.rsplit("@@DONE", 1)[0]

    def wait_usb(self, state, timeout=30):
        """Waits until the guest's USB disk is `state` ("0" writable, "1"
        write-protected, "gone")."""
        deadline = time.monotonic() + timeout
        while True:
            reports = re.findall(rb"@@SDA (\w+)", self.events)
            if reports and reports[-1].decode() == state:
                return
            left = deadline - time.monotonic()
            if left <= 0:
                raise GuestError("the guest's USB disk is not %r: %r" % (state, reports))
            if select.select([self.events_sock], [], [], left)[0]:
                self.events += self.events_sock.recv(4096)

    # -- the media ------------------------------------------------------
    def insert_floppy(self, image, read_only=False):
        """Puts a diskette in (after taking out any other): its tab set to
        write-protect when read_only."""
        self.qmp.command("blockdev-change-medium", id="fd0", filename=image, format="raw",
                         **{"read-only-mode": "read-only" if read_only else "read-write"})
        # Past QEMU's sticky change flag (see the guest's init).
        reports = len(re.findall(rb"@@FD0 ", self.events))
        self.events_sock.sendall(b"fd0\n")
        deadline = time.monotonic() + 30
        while len(re.findall(rb"@@FD0 ", self.events)) <= reports:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.events_sock], [], [], left)[0]:
                raise GuestError("the guest did not open the diskette drive")
            self.events += self.events_sock.recv(4096)

    def eject_floppy(self):
        self.qmp.command("eject", id="fd0", force=True)

    def plug_usb(self, image, read_only=False, bad_sectors=()):
        """Plugs the USB drive (unplugging it first if it is in): with
        `image` as its medium, none when None. A medium is read-only by
        plugging it so, as QEMU cannot make one read-only by a change.
        Every read that takes in one of `bad_sectors` (512-byte sectors of
        the medium) fails, through QEMU's blkdebug driver, as a medium
        error reaches the guest."""
        if self.usb_node:
            self.unplug_usb()
        self.usb_serial += 1
        node = "usbmedium%d" % self.usb_serial
        if image:
            medium = {"driver": "file", "filename": image, "read-only": read_only}
            if bad_sectors:
                medium = {"driver": "blkdebug", "image": medium,
                          "inject-error": [{"event": "read_aio", "sector": sector,
                                            "errno": 5, "once": False}
                                           for sector in bad_sectors]}
            self.qmp.command("blockdev-add", driver="raw", **{"node-name": node,
                             "read-only": read_only, "file": medium})
        else:
            # An empty drive: plugged with a blank medium, which is taken out.
            blank = os.path.join(self.dir, "blank")
            with open(blank, "wb") as f:
                f.truncate(1474560)
            self.qmp.command("blockdev-add", driver="raw", **{"node-name": node,
                             "file": {"driver": "file", "filename": blank}})
        args = {"driver": "usb-storage", "id": "usb%d" % self.usb_serial,
                "bus": "uhci.0", "removable": True, "commandlog": self.usb_commandlog}
        args["drive"] = node
        self.usb_node = node
        self.qmp.command("device_add", **args)
        if not image:
            self.change_usb(None)

    def unplug_usb(self):
        device = "usb%d" % self.usb_serial
        self.qmp.command("device_del", id=device)
        self.qmp.wait_event("DEVICE_DELETED", device=device)
        self.qmp.command("blockdev-del", **{"node-name": self.usb_node})
        self.usb_node = None
        # The kernel gives the next device the same name once this one is gone.
        self.wait_usb("gone")

    def change_usb(self, image):
        """Swaps the USB drive's medium (read-write), or takes it out when None."""
        # The disk inside the usb-storage device holds the medium.
        device = "/machine/peripheral/usb{0}/usb{0}.0/legacy[0]".format(self.usb_serial)
        if image is None:
            self.qmp.command("eject", id=device, force=True)
            return
        self.qmp.command("blockdev-change-medium", id=device, filename=image, format="raw",
                         **{"read-only-mode": "read-write"})

    def close(self):
        if self.proc.poll() is None:
            try:
                self.qmp.command("quit")
            except Exception:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        if getattr(self, "events_sock", None):
            self.events_sock.close()
        shutil.rmtree(self.dir, ignore_errors=True)
