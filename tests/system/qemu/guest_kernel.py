"""The guest's kernel and initramfs: a Debian kernel package fetched with
apt-get download and unpacked into the build tree (never installed), the
floppy and USB storage modules it needs, and a busybox initramfs that holds
the static flopdup. Stdlib only."""

import io
import os
import re
import shutil
import subprocess
import tarfile

# The drivers the guest loads; their dependencies (modinfo depends= and the
# pre: soft dependencies) come along in load order.
ROOT_MODULES = ["floppy", "uhci_hcd", "usb_storage", "crc64_rocksoft_generic", "sd_mod",
                # the emulated USB diskette drive: a gadget on dummy_hcd, whose
                # diskettes live on a virtio disk
                "configfs", "dummy_hcd", "libcomposite", "usb_f_fs",
                "virtio_pci", "virtio_blk"]
# Directories of the package that hold those modules and their dependencies.
MODULE_DIRS = ("kernel/drivers/block/", "kernel/drivers/scsi/",
               "kernel/drivers/usb/core/", "kernel/drivers/usb/common/",
               "kernel/drivers/usb/host/", "kernel/drivers/usb/storage/",
               "kernel/block/", "kernel/crypto/", "kernel/lib/",
               "kernel/arch/x86/crypto/", "kernel/drivers/usb/gadget/",
               "kernel/fs/configfs/", "kernel/drivers/virtio/")
MODULE_PARAMS = {"usb_storage": ["delay_use=0"]}


class Unavailable(Exception):
    """Something the guest needs cannot be had on this machine."""


def run(argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw)


def kernel_package_name():
    """The versioned image package that Debian's linux-image-amd64 names."""
    override = os.environ.get("FLOPDUP_QEMU_KERNEL_PACKAGE")
    if override:
        return override
    try:
        out = run(["apt-cache", "depends", "linux-image-amd64"]).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise Unavailable("apt-cache cannot name the kernel package: %s" % e)
    match = re.search(r"Depends:\s*(linux-image-[0-9][^\s]*-amd64(?:-unsigned)?)", out)
    if not match:
        raise Unavailable("no linux-image-amd64 in the package lists "
                          "(run apt-get update): %r" % out)
    return match.group(1)


def modinfo(data):
    """The name, depends= and pre: soft dependencies in a .ko's .modinfo."""
    fields = {}
    for entry in re.findall(rb"(?:^|\0)(name|depends|softdep)=([^\0]*)", data):
        fields.setdefault(entry[0].decode(), entry[1].decode())
    deps = [(d, False) for d in fields.get("depends", "").split(",") if d]
    soft = fields.get("softdep", "")
    pre = re.search(r"pre:\s*([^:]*?)(?:\s+post:|$)", soft)
    if pre:
        deps += [(d, True) for d in pre.group(1).split()]
    return deps


def aliases(modules):
    """Alias -> module name; the generic variant of an algorithm first (the
    accelerated ones need CPU features the emulated CPU may lack)."""
    table = {}
    for name in sorted(modules, key=lambda n: not n.endswith("_generic")):
        for alias in re.findall(rb"\0alias=([^\0]*)", modules[name]):
            table.setdefault(alias.decode(), name)
    return table


def module_order(modules):
    """Load order of ROOT_MODULES and everything they need; `modules` maps a
    module name (with _) to its file's bytes."""
    order, seen = [], set()
    alias = aliases(modules)

    def visit(name, soft):
        if soft:
            # A soft dependency may name an algorithm, provided under an alias.
            name = alias.get("crypto-" + name) or alias.get(name) or name
        name = name.replace("-", "_")
        if name in seen or name not in modules:
            return
        seen.add(name)
        for dep, dep_soft in modinfo(modules[name]):
            visit(dep, dep_soft)
        order.append(name)

    for root in ROOT_MODULES:
        if root.replace("-", "_") not in modules:
            raise Unavailable("module %s not in the kernel package" % root)
        visit(root, False)
    return order


def fetch_kernel(cache):
    """Makes cache/<package>/{vmlinuz, modules/*.ko, modules.order} and
    returns that directory."""
    package = kernel_package_name()
    target = os.path.join(cache, package)
    order_file = os.path.join(target, "modules.order")
    if os.path.exists(order_file):
        present = open(order_file).read().split()
        if all(m.replace("-", "_") in present for m in ROOT_MODULES):
            return target
    download = os.path.join(cache, "download")
    os.makedirs(download, exist_ok=True)
    debs = [f for f in os.listdir(download) if f.startswith(package + "_")]
    if not debs:
        try:
            run(["apt-get", "-o", "Acquire::Retries=5", "download", package],
                cwd=download)
        except (OSError, subprocess.CalledProcessError) as e:
            detail = getattr(e, "stderr", "") or str(e)
            raise Unavailable("apt-get download %s failed: %s" % (package, detail.strip()))
        debs = [f for f in os.listdir(download) if f.startswith(package + "_")]
    deb = os.path.join(download, debs[0])

    work = target + ".part"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "modules"))
    # dpkg-deb --fsys-tarfile is dpkg -x without writing the whole tree.
    proc = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    modules = {}
    with tarfile.open(fileobj=proc.stdout, mode="r|") as tar:
        for member in tar:
            name = member.name.lstrip("./")
            if not member.isfile():
                continue
            if re.fullmatch(r"boot/vmlinuz-.*", name):
                with open(os.path.join(work, "vmlinuz"), "wb") as f:
                    f.write(tar.extractfile(member).read())
                continue
            match = re.fullmatch(r"lib/modules/[^/]+/(kernel/.*)", name)
            if not match or not match.group(1).startswith(MODULE_DIRS):
                continue
            leaf = os.path.basename(name)
            data = tar.extractfile(member).read()
            if leaf.endswith(".ko.xz"):
                import lzma
                data, leaf = lzma.decompress(data), leaf[:-3]
            elif not leaf.endswith(".ko"):
                continue
            modules[leaf[:-3].replace("-", "_")] = data
    if proc.wait() != 0:
        raise Unavailable("dpkg-deb could not unpack %s" % deb)
    if not os.path.exists(os.path.join(work, "vmlinuz")):
        raise Unavailable("no vmlinuz in %s" % deb)
    order = module_order(modules)
    for name in order:
        with open(os.path.join(work, "modules", name + ".ko"), "wb") as f:
            f.write(modules[name])
    with open(os.path.join(work, "modules.order"), "w") as f:
        f.write("".join(name + "\n" for name in order))
    shutil.rmtree(target, ignore_errors=True)
    os.rename(work, target)
    os.remove(deb)  # 70 MB kept nowhere once unpacked
    return target


INIT = r"""#!/bin/sh
# The guest's first process: mounts, loads the drivers, then runs the
# commands the host sends on the serial console, one line each, with the
# console as their controlling terminal.
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
dmesg -n 1
while read -r name params; do
  insmod /modules/$name.ko $params || echo "@@INSMOD-FAILED $name"
done </modules.order
setsid cttyhack sh /guest-shell
poweroff -f
"""

SHELL = r"""# Runs each line the host sends; the marker after it carries the status.
stty -echo
# Job control, as at a person's shell: each command is the terminal's
# foreground process group, so that a signal the program sends to its group
# (Ctrl-C) stays there.
set -m
# A command that ends by SIGINT (Ctrl-C) would end the shell too.
trap : INT
i=0  # the drives appear while the modules probe them
for wanted in $(echo "${flopdup_wait:-/dev/fd0,/sys/block/sda}" | tr , ' '); do
  while [ ! -e "$wanted" ] && [ $i -lt 100 ]; do
    sleep 0.1; i=$((i+1))
  done
done
export HOME=/tmp TMPDIR=/tmp TERM=${TERM:-linux}
# The USB disk as the kernel sees it, told on the second serial port when it
# changes, so that the host waits for a re-plugged drive as a person would.
( last=; while :; do
    now=$(cat /sys/block/sda/ro 2>/dev/null || echo gone)
    [ "$now" = "$last" ] || echo "@@SDA $now" >/dev/ttyS1
    last=$now; sleep 0.1
  done ) </dev/null >/dev/null 2>&1 &
# On the host's word "fd0" (second serial port), a blocking open of the
# diskette drive: QEMU's controller keeps a diskette's change flag until the
# head steps, so the driver's first open after a swap may answer ENXIO, which
# a real drive does not; this open takes that answer, as a real drive's
# change is noticed by the driver itself.
stty -F /dev/ttyS1 -echo
( while read -r word; do
    [ "$word" = fd0 ] || continue
    for try in 1 2 3; do
      dd if=/dev/fd0 of=/dev/null count=0 2>/dev/null && break
    done
    echo "@@FD0 $try"
  done ) </dev/ttyS1 >/dev/ttyS1 2>&1 &
echo "@@READY"
while IFS= read -r line; do
  eval "$line"
  echo "@@DONE $?"
done
"""


def cpio_newc(entries):
    """A newc cpio archive of (path, mode, data-or-None for a directory)."""
    out = io.BytesIO()
    for ino, (path, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], 1):
        data = data or b""
        name = path.encode() + b"\0"
        fields = (ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name), 0)
        out.write(b"070701" + b"".join(b"%08X" % v for v in fields) + name)
        out.write(b"\0" * (-(110 + len(name)) % 4))
        out.write(data)
        out.write(b"\0" * (-len(data) % 4))
    return out.getvalue()


def busybox_path():
    path = shutil.which("busybox") or "/bin/busybox"
    try:
        with open(path, "rb") as f:
            head = f.read(1 << 20)
    except OSError:
        raise Unavailable("no busybox (Debian package busybox-static)")
    if b"ld-linux" in head:
        raise Unavailable("%s is linked dynamically; install busybox-static" % path)
    return path


def make_initramfs(kernel_dir, flopdup, target, extra=()):
    """Writes the initramfs: busybox and its applets, the static flopdup,
    the modules in load order; `extra` adds (guest path, host file) pairs."""
    busybox = busybox_path()
    applets = run([busybox, "--list"]).stdout.split()
    with open(busybox, "rb") as f:
        busybox_data = f.read()
    with open(flopdup, "rb") as f:
        flopdup_data = f.read()
    if b"ld-linux" in flopdup_data[:4096] or b"/lib64/ld-linux" in flopdup_data:
        raise Unavailable("%s is not linked statically" % flopdup)
    entries = [(d, 0o40755, None) for d in ("bin", "sbin", "dev", "proc", "sys", "tmp",
                                             "modules", "etc")]
    entries.append(("bin/busybox", 0o100755, busybox_data))
    entries += [("bin/" + a, 0o120777, b"busybox") for a in applets if a != "busybox"]
    entries.append(("bin/flopdup", 0o100755, flopdup_data))
    entries.append(("init", 0o100755, INIT.encode()))
    # A user without root (and so without CAP_SYS_RAWIO), in the group that
    # owns the diskette drives' nodes on Debian 12 (disk: udev's
    # 50-udev-default.rules gives it every block device), and a visitor in
    # no such group. floppy is there as base-passwd has it, with no node.
    entries.append(("etc/passwd", 0o100644,
                    b"root:x:0:0:root:/tmp:/bin/sh\nuser:x:1000:1000:user:/tmp:/bin/sh\n"
                    b"visitor:x:1001:1001:visitor:/tmp:/bin/sh\n"))
    entries.append(("etc/group", 0o100644,
                    b"root:x:0:\ndisk:x:6:user\nfloppy:x:25:\nuser:x:1000:\n"
                    b"visitor:x:1001:\n"))
    entries.append(("guest-shell", 0o100644, SHELL.encode()))
    order = open(os.path.join(kernel_dir, "modules.order")).read().split()
    lines = []
    for name in order:
        with open(os.path.join(kernel_dir, "modules", name + ".ko"), "rb") as f:
            entries.append(("modules/%s.ko" % name, 0o100644, f.read()))
        lines.append(" ".join([name] + MODULE_PARAMS.get(name, [])))
    entries.append(("modules.order", 0o100644, "".join(l + "\n" for l in lines).encode()))
    for guest_path, host_file in extra:
        with open(host_file, "rb") as f:
            entries.append((guest_path.lstrip("/"), 0o100755, f.read()))
    with open(target + ".part", "wb") as f:
        f.write(cpio_newc(entries))
    os.rename(target + ".part", target)
    return target
