#!/usr/bin/env python3
"""Prepares the guest the drive checks boot: fetches and unpacks the kernel
package (once per build tree), writes the initramfs around the static
flopdup, and chooses the accelerator (KVM only if a guest boots on it within
a short probe; TCG otherwise). Writes <state>/guest.json.

What is missing (no network, no QEMU, no busybox-static) fails the test in
CI (CI set and not "false"), and elsewhere skips it (status 77) with the
reason, so that a developer without them still gets the other tests.
Usage: prepare_guest.py STATE_DIR FLOPDUP_STATIC [UFI_DRIVE_STATIC]"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
import guest_kernel  # noqa: E402

SKIP = 77


def in_ci():
    return os.environ.get("CI", "").lower() not in ("", "false", "0", "no")


def unavailable(reason):
    if in_ci():
        print("qemu: FAILED in CI: " + reason, file=sys.stderr)
        sys.exit(1)
    print("qemu: SKIPPED (not in CI): " + reason, file=sys.stderr)
    sys.exit(SKIP)


def choose_accel(kernel, initramfs):
    wanted = os.environ.get("FLOPDUP_QEMU_ACCEL")
    if wanted:
        return wanted
    if not guest.kvm_usable():
        return "tcg"
    # KVM on some hosts hangs a stock kernel at boot: a TCG boot takes about
    # 8 s, a working KVM one 2 s, so 10 s tells them apart.
    started = time.monotonic()
    try:
        guest.Guest(kernel, initramfs, accel="kvm", timeout=10).close()
    except guest.GuestError as e:
        print("qemu: KVM probe failed after %.1f s (%s); using TCG"
              % (time.monotonic() - started, str(e).splitlines()[0]))
        return "tcg"
    print("qemu: KVM boots in %.1f s" % (time.monotonic() - started))
    return "kvm"


def prepare(state, flopdup, ufi_drive=None):
    """Returns the guest description, making what is missing; `ufi_drive`
    is the emulated USB diskette drive's server, put in as /bin/ufi-drive."""
    if not guest.qemu_binary():
        unavailable("qemu-system-x86_64 is missing (Debian package qemu-system-x86)")
    os.makedirs(state, exist_ok=True)
    try:
        kernel_dir = guest_kernel.fetch_kernel(os.path.join(state, "kernel"))
        extra = [("bin/ufi-drive", ufi_drive)] if ufi_drive else []
        initramfs = guest_kernel.make_initramfs(kernel_dir, flopdup,
                                                os.path.join(state, "initramfs.cpio"),
                                                extra)
    except guest_kernel.Unavailable as e:
        unavailable(str(e))
    kernel = os.path.abspath(os.path.join(kernel_dir, "vmlinuz"))
    initramfs = os.path.abspath(initramfs)
    described = {"kernel": kernel, "initramfs": initramfs,
                 "accel": choose_accel(kernel, initramfs)}
    with open(os.path.join(state, "guest.json"), "w") as f:
        json.dump(described, f)
    return described


def load(state):
    """The description a prepare run wrote; a missing one means the fixture
    was skipped (77) or failed, and the check follows the same rule."""
    try:
        with open(os.path.join(state, "guest.json")) as f:
            return json.load(f)
    except OSError:
        unavailable("the guest was not prepared (see the qemu_prepare test)")


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    try:
        os.remove(os.path.join(sys.argv[1], "guest.json"))
    except OSError:
        pass
    print(json.dumps(prepare(*sys.argv[1:])))
