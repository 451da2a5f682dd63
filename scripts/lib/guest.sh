# shellcheck shell=bash
# The real-line tests' virtual machine: a small Debian 12 guest, made once with debootstrap from the archive
# this machine's apt uses and kept in a folder of the build, then booted with QEMU (KVM where /dev/kvm
# answers, else plain emulation). Source it after steps.sh.

GUEST_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# What the guest holds besides debootstrap's minimal base: Debian's kernel and its initial RAM disk, udev (for
# the adapters' /dev/serial links), the libraries and the toolkit's offscreen platform that the program and its
# test driver load, a CJK font for its texts, and the tools the command port's commands use (coreutils, procps).
GUEST_PACKAGES=(linux-image-amd64 initramfs-tools udev kmod libqt6widgets6 libqt6gui6 qt6-qpa-plugins
    fonts-wqy-microhei coreutils procps)

# The version of the guest's recipe: a guest made by another recipe is made afresh.
GUEST_RECIPE=2

# guest_archive: the URI and suite of the Debian archive this machine's apt reads (its deb822 sources or
# sources.list), the one the guest is made from, as "URI SUITE".
guest_archive() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk '
            /^URIs:/ { uri = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = $i }
            /^$/ { if (uri != "" && suite != "" && uri !~ /security/) { print uri, suite; found = 1; exit } uri = ""; suite = "" }
            END { if (!found && uri != "" && suite != "" && uri !~ /security/) print uri, suite }
        ' "$file" | head -n 1 | grep . && return 0
    done
    if [ -f /etc/apt/sources.list ]; then
        awk '$1 == "deb" && $3 == "bookworm" { print $2, $3; exit }' /etc/apt/sources.list | grep . && return 0
    fi
    echo "http://deb.debian.org/debian bookworm"
}

# guest_debian_sources: this machine's Debian sources (deb822 stanzas or deb lines that name Debian's own
# archive), for the guest's apt, so that its packages are the same versions as this machine's.
guest_debian_sources() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v RS= -v ORS='\n\n' '/Suites: bookworm/ && /debian-archive-keyring/' "$file"
    done
    if [ -f /etc/apt/sources.list ]; then grep -E "^deb .*debian.* bookworm" /etc/apt/sources.list || true; fi
}

# make_guest_tree FOLDER: debootstrap's minimal base, then the guest's packages from the same sources as this
# machine's apt (the security archive included), then the guest's start script as its init.
make_guest_tree() {
    local tree=$1 uri suite
    read -r uri suite < <(guest_archive)
    rm -rf "$tree"
    mkdir -p "$tree"
    debootstrap --variant=minbase "--include=$(
        IFS=,
        echo "${GUEST_PACKAGES[*]}"
    )" "$suite" "$tree" "$uri"
    # Security updates: the guest's toolkit and kernel at this machine's versions.
    rm -f "$tree/etc/apt/sources.list"
    guest_debian_sources >"$tree/etc/apt/sources.list.d/debian.sources"
    if [ -s "$tree/etc/apt/sources.list.d/debian.sources" ]; then
        chroot "$tree" apt-get update
        chroot "$tree" env DEBIAN_FRONTEND=noninteractive apt-get -y --no-install-recommends full-upgrade
    fi
    chroot "$tree" apt-get clean
    rm -rf "$tree"/var/lib/apt/lists/*
    install -m 0755 "$GUEST_LIB_DIR/../../tests/lines/guest-init" "$tree/sbin/acprobe-guest-init"
    echo acprobe-guest >"$tree/etc/hostname"
}

# make_guest GUEST_FOLDER: the guest's disk image (ext4, made from the tree without mounting anything), its
# kernel and initial RAM disk, in GUEST_FOLDER. Kept: a second run finds them and makes nothing.
make_guest() {
    local dir=$1
    if [ -f "$dir/ready" ] && [ "$(cat "$dir/ready")" = "$GUEST_RECIPE" ]; then
        echo "== The test guest: kept from an earlier run ($dir)"
        return 0
    fi
    rm -f "$dir/ready"
    mkdir -p "$dir"
    step "$dir/debootstrap.log" "The test guest: Debian 12 with its kernel, udev and the toolkit (once)" none \
        make_guest_tree "$dir/tree"
    step "$dir/image.log" "The test guest's disk image" none make_guest_image "$dir"
    echo "$GUEST_RECIPE" >"$dir/ready"
}

make_guest_image() {
    local dir=$1 tree=$1/tree
    # The newest kernel, where the security archive's upgrade brought a second one.
    local version
    version=$(find "$tree/boot" -name 'vmlinuz-*' -printf '%f\n' | sed 's/^vmlinuz-//' | sort -V | tail -n 1)
    cp -L "$tree/boot/vmlinuz-$version" "$dir/vmlinuz"
    cp -L "$tree/boot/initrd.img-$version" "$dir/initrd.img"
    rm -f "$dir/disk.img"
    mkfs.ext4 -q -F -L acprobe-guest -d "$tree" "$dir/disk.img" 1536M
    rm -rf "$tree"
}

# guest_accelerator GUEST_FOLDER: "kvm" where /dev/kvm answers: it opens, it is not KVM's PVM flavour, and the
# guest's kernel started on it prints its first line within 20 s (on some nested machines KVM opens and runs
# the firmware, but a 64-bit kernel never starts); else "tcg", plain emulation. Says which and why on standard error.
# ACPROBE_GUEST_ACCEL=tcg asks for plain emulation whatever the machine has.
guest_accelerator() {
    local dir=$1 probe pid waited=0
    if [ "${ACPROBE_GUEST_ACCEL:-}" = tcg ]; then
        echo "   plain emulation (ACPROBE_GUEST_ACCEL=tcg)" >&2
        echo tcg
        return
    fi
    if ! [ -r /dev/kvm ] || ! [ -w /dev/kvm ]; then
        echo "   plain emulation: /dev/kvm is not there or not ours to use" >&2
        echo tcg
        return
    fi
    # KVM's PVM flavour (kvm_pvm, on machines without VMX or SVM, nested in a virtual machine) runs only
    # kernels built as PVM guests; Debian's is not one, and stops in its real-mode set-up.
    if [ -d /sys/module/kvm_pvm ] && ! [ -d /sys/module/kvm_intel ] && ! [ -d /sys/module/kvm_amd ]; then
        echo "   plain emulation: this machine's KVM is PVM (no hardware virtualization), which starts only kernels" \
            "built as PVM guests" >&2
        echo tcg
        return
    fi
    probe=$(mktemp "${TMPDIR:-/tmp}/acprobe-kvm.XXXXXX")
    qemu-system-x86_64 -machine q35,accel=kvm -cpu host -m 256 -nodefaults -no-user-config -display none \
        -kernel "$dir/vmlinuz" -append "console=ttyS0 earlyprintk=serial,ttyS0,115200 panic=-1" -no-reboot \
        -chardev "file,id=console,path=$probe" -serial chardev:console >/dev/null 2>&1 &
    pid=$!
    while [ "$waited" -lt 200 ] && ! grep -q 'Linux version' "$probe" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do
        sleep 0.1
        waited=$((waited + 1))
    done
    local started=0
    grep -q 'Linux version' "$probe" 2>/dev/null && started=1
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$probe"
    if [ "$started" -eq 1 ]; then
        echo "   KVM: /dev/kvm answers" >&2
        echo kvm
    else
        echo "   plain emulation: /dev/kvm opens, but the guest's kernel did not start on it within 20 s" >&2
        echo tcg
    fi
}

# start_guest GUEST_FOLDER SHARE RUN_FOLDER ACCEL: boots the guest in the background. Its disk is a snapshot
# (nothing written outlives the run); SHARE is mounted read-only at /opt/acprobe; in RUN_FOLDER: the guest's
# console (console.log), QEMU's trace of the two lines' settings (qemu.log), its process id (qemu.pid), and the
# sockets: the 16550A on ttyS1 (uart.sock), the FTDI adapter (ftdi.sock), the command port (shell.sock), the
# driver's port (agent.sock) and the monitor (qmp.sock).
start_guest() {
    local dir=$1 share=$2 run=$3 accel=$4 cpu=max
    [ "$accel" = kvm ] && cpu=host
    mkdir -p "$run"
    rm -f "$run"/*.sock "$run/qemu.pid"
    qemu-system-x86_64 -name acprobe-lines -machine "q35,accel=$accel" -cpu "$cpu" -smp 2 -m 1024 \
        -nodefaults -no-user-config -display none -daemonize -pidfile "$run/qemu.pid" \
        -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
        -append "root=LABEL=acprobe-guest rw console=ttyS0,115200 init=/sbin/acprobe-guest-init panic=-1" \
        -no-reboot \
        -drive "file=$dir/disk.img,format=raw,if=virtio,snapshot=on" \
        -chardev "file,id=console,path=$run/console.log" -serial chardev:console \
        -chardev "socket,id=uart,path=$run/uart.sock,server=on,wait=off" -serial chardev:uart \
        -device qemu-xhci,id=xhci \
        -chardev "socket,id=ftdi,path=$run/ftdi.sock,server=on,wait=off" \
        -device usb-serial,bus=xhci.0,chardev=ftdi,id=ftdi0,serial=ACPROBE1 \
        -device virtio-serial-pci,id=ports \
        -chardev "socket,id=shell,path=$run/shell.sock,server=on,wait=off" \
        -device virtserialport,chardev=shell,name=acprobe.shell \
        -chardev "socket,id=agent,path=$run/agent.sock,server=on,wait=off" \
        -device virtserialport,chardev=agent,name=acprobe.agent \
        -virtfs "local,path=$share,mount_tag=acprobe,security_model=none,readonly=on" \
        -qmp "unix:$run/qmp.sock,server=on,wait=off" \
        -d trace:serial_update_parameters,trace:serial_write,trace:usb_serial_set_baud,trace:usb_serial_set_data,trace:usb_serial_handle_control \
        -D "$run/qemu.log"
}

# stop_guest RUN_FOLDER: ends the guest's QEMU, if it still runs.
stop_guest() {
    local run=$1 pid
    [ -f "$run/qemu.pid" ] || return 0
    pid=$(cat "$run/qemu.pid")
    kill "$pid" 2>/dev/null || true
    rm -f "$run/qemu.pid"
}
