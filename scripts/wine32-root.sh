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
qemu=$cache/win32-qemu/usr/bin/qemu-i386-static
suite=bookworm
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
    [ -f "$root/.ready" ] && [ -x "$qemu" ] && { log "ready: $root"; return 0; }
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
        sed -i "s/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/" /etc/locale.gen && locale-gen >/dev/null
        cd /tmp && apt-get download -qq qemu-user-static && mv qemu-user-static_*.deb /qemu-user-static.deb' \
        >>"$cache/win32-root.log" 2>&1 || { log "installing into the root failed: see $cache/win32-root.log"; return 1; }
    # Unpacked, never installed: its maintainer scripts would register QEMU
    # in the machine's binfmt_misc.
    dpkg-deb -x "$root/qemu-user-static.deb" "$cache/win32-qemu" && rm -f "$root/qemu-user-static.deb"
    [ -x "$qemu" ] || { log "no qemu-i386-static in the package"; return 1; }
    touch "$root/.ready"
    available || { log "the root does not run 32-bit Wine: see $cache/win32-root.log"; return 1; }
    log "ready: $root"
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
    [ -f "$root/.ready" ] && [ -x "$qemu" ] && namespace_works &&
        run "$repo" /usr/lib/wine/wine --version >/dev/null 2>&1
}

case "${1:-}" in
    prepare) prepare ;;
    available) available ;;
    run) shift; [ $# -ge 2 ] || { echo "usage: $0 run BUILD_DIR COMMAND..." >&2; exit 2; }; run "$@" ;;
    *) echo "usage: $0 prepare | available | run BUILD_DIR COMMAND..." >&2; exit 2 ;;
esac
