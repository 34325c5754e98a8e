#!/usr/bin/env bash
# wine32-root.sh prepare | available | run BUILD_DIR COMMAND...
#
# 32-bit Wine for a machine whose kernel runs no 32-bit programs, without
# changing the machine: a minimal Debian root (debootstrap) holds wine32:i386
# and QEMU's i386 emulator, and is entered in a private user, mount and pid
# namespace whose own binfmt_misc hands i386 programs to QEMU. Nothing is
# registered in the machine's binfmt_misc and no i386 package is installed on
# it (there, wine32:i386 would make the `wine` command unusable).
#
#   prepare    builds the root in $TOVEL_CACHE/win32-root (once)
#   available  exit 0 when the root is ready and this kernel lets it be used
#   run        runs COMMAND in the root, with the repository and BUILD_DIR at
#              their own paths and the machine's /tmp (X displays, locks)
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
cache=${TOVEL_CACHE:-/var/cache/tovel}
root=$cache/win32-root
qemu=$cache/win32-qemu/usr/bin/qemu-i386
suite=bookworm
# QEMU comes from Debian 13: Debian 12's 7.2 ends programs that run several
# threads with "qemu: uncaught target signal 11" (the second thread of a
# 32-bit Wine program traps in its first system call); 10.0 runs them.
qemu_suite=trixie qemu_major=10
packages="wine wine64 wine32:i386 cmake locales xvfb xauth fonts-wqy-microhei unzip python3 binutils-mingw-w64-i686"
log() { echo "[wine32-root] $*"; }

# i386 ELF executables (and shared objects started directly) go to QEMU; F:
# QEMU is opened now, so it runs inside the root as well.
binfmt_rule() {
    printf ':tovel-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:'
    printf '\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:%s:F' "$1"
}

# Can this kernel give a user namespace its own binfmt_misc?
namespace_works() {
    unshare --user --map-root-user --mount sh -c \
        'mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' >/dev/null 2>&1
}

# COMMAND in the root as its root user, in a private mount namespace (for
# package installation: maintainer scripts run with the root's own tools).
in_root_admin() {
    unshare --mount --fork sh -c '
        r=$0
        mount -t proc proc "$r/proc" && mount --rbind /dev "$r/dev" && mount -t tmpfs tmpfs "$r/tmp" || exit 1
        exec chroot "$r" "$@"' "$root" "$@"
}

prepare() {
    if /usr/lib/wine/wine --version >/dev/null 2>&1; then log "this machine runs 32-bit Wine itself"; return 0; fi
    namespace_works || { log "this kernel gives user namespaces no binfmt_misc of their own: no 32-bit Wine"; return 1; }
    # One preparation at a time: two test runs sharing the cache wait here.
    mkdir -p "$cache" && exec 8>"$cache/.win32-root.lock" || return 1
    flock -n 8 || { log "waiting for another preparation ($cache/.win32-root.lock)"; flock 8; }
    if [ -f "$root/.ready" ]; then
        qemu_current || fetch_qemu || return 1
        log "ready: $root ($("$qemu" --version | head -1))"
        return 0
    fi
    command -v debootstrap >/dev/null || apt-get install -y -qq --no-install-recommends debootstrap >/dev/null ||
        { log "cannot install debootstrap"; return 1; }
    rm -rf "$root" "$cache/win32-qemu"
    log "making a minimal Debian $suite in $root (a few minutes)"
    debootstrap --variant=minbase "$suite" "$root" http://deb.debian.org/debian >"$cache/win32-root.log" 2>&1 ||
        { log "debootstrap failed: see $cache/win32-root.log"; return 1; }
    cp /etc/resolv.conf "$root/etc/"
    cp -a /etc/ssl/certs/. "$root/etc/ssl/certs/" 2>/dev/null
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" && chmod +x "$root/usr/sbin/policy-rc.d"
    log "installing 32-bit Wine into it"
    # shellcheck disable=SC2016
    in_root_admin sh -c 'set -e
        export DEBIAN_FRONTEND=noninteractive
        dpkg --add-architecture i386
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends '"$packages"'
        sed -i "s/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/" /etc/locale.gen && locale-gen >/dev/null' \
        >>"$cache/win32-root.log" 2>&1 || { log "installing into the root failed: see $cache/win32-root.log"; return 1; }
    fetch_qemu || return 1
    touch "$root/.ready"
    available || { log "the root does not run 32-bit Wine: see $cache/win32-root.log"; return 1; }
    log "ready: $root"
}

# Whether the unpacked QEMU runs and is of the release that runs threads.
qemu_current() {
    local major
    major=$("$qemu" --version 2>/dev/null | sed -n '1s/^qemu-i386 version \([0-9]*\)\..*/\1/p')
    [ -n "$major" ] && [ "$major" -ge "$qemu_major" ]
}

# Downloads Debian 13's qemu-user (static programs) through the root's apt,
# with a source list and package lists of its own, so the root's packages
# stay Debian 12's; apt checks the archive's signature as for any package.
# Unpacked, never installed: its maintainer scripts would register QEMU in
# the machine's binfmt_misc.
fetch_qemu() {
    log "fetching QEMU from Debian $qemu_suite"
    # shellcheck disable=SC2016
    in_root_admin sh -c 'set -e
        lists=/var/lib/apt/lists-qemu
        mkdir -p "$lists/partial"
        echo "deb http://deb.debian.org/debian '"$qemu_suite"' main" >/etc/apt/qemu-only.list
        opts="-o Dir::Etc::SourceList=/etc/apt/qemu-only.list -o Dir::Etc::SourceParts=- -o Dir::State::Lists=$lists"
        apt-get $opts update -qq
        rm -f /tmp/qemu-user_*.deb && cd /tmp && apt-get $opts download -qq qemu-user
        mv /tmp/qemu-user_*.deb /qemu-user.deb' >>"$cache/win32-root.log" 2>&1 ||
        { log "cannot download qemu-user of Debian $qemu_suite: see $cache/win32-root.log"; return 1; }
    # Only its i386 emulator is kept (the package holds one for every kind).
    rm -rf "$cache/win32-qemu" "$cache/win32-qemu.deb"
    dpkg-deb -x "$root/qemu-user.deb" "$cache/win32-qemu.deb" && rm -f "$root/qemu-user.deb" &&
        mkdir -p "$cache/win32-qemu/usr/bin" && mv "$cache/win32-qemu.deb/usr/bin/qemu-i386" "$qemu"
    rm -rf "$cache/win32-qemu.deb"
    qemu_current || { log "no QEMU $qemu_major or newer in Debian $qemu_suite's qemu-user"; return 1; }
    log "$("$qemu" --version | head -1)"
}

run() {
    local build; build=$(cd "$1" && pwd); shift
    unshare --user --map-root-user --mount --pid --fork sh -c '
        root=$0 qemu=$1 repo=$2 build=$3 cwd=$4 rule=$5; shift 5
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || exit 1
        printf "%s" "$rule" >/proc/sys/fs/binfmt_misc/register || exit 1
        mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" && mount --rbind /tmp "$root/tmp" || exit 1
        for d in "$repo" "$build"; do mkdir -p "$root$d" && mount --bind "$d" "$root$d" || exit 1; done
        exec chroot "$root" sh -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"' \
        "$root" "$qemu" "$repo" "$build" "$PWD" "$(binfmt_rule "$qemu")" "$@"
}

available() {
    [ -f "$root/.ready" ] && qemu_current && namespace_works &&
        run "$repo" /usr/lib/wine/wine --version >/dev/null 2>&1
}

case "${1:-}" in
    prepare) prepare ;;
    available) available ;;
    run) shift; [ $# -ge 2 ] || { echo "usage: $0 run BUILD_DIR COMMAND..." >&2; exit 2; }; run "$@" ;;
    *) echo "usage: $0 prepare | available | run BUILD_DIR COMMAND..." >&2; exit 2 ;;
esac
