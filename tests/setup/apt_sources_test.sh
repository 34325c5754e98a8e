#!/bin/bash
# The helpers of scripts/setup.sh that pick Debian's source packages: the
# private deb-src list made from the machine's apt sources (one-line and
# deb822 files, read by apt itself at the end of each case), and the version
# arithmetic that keeps the upstream version pinned.
# Usage: apt_sources_test.sh [WORK_DIR]
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=setup_test_lib.sh
. "$here/setup_test_lib.sh"

# --- private deb-src list ----------------------------------------------------
# new_case NAME; put FILE <<...; expect_list/expect_sources/expect_earlier_* <<...; check
new_case() { name=$1; etc="$work/$name/etc"; out="$work/$name/out"; mkdir -p "$etc/sources.list.d"
             local f; for f in list sources earlier.list earlier.sources; do : > "$work/$name/want.$f"; done; }
put() { mkdir -p "$(dirname "$etc/$1")"; cat > "$etc/$1"; }
expect_list() { cat > "$work/$name/want.list"; }
expect_sources() { cat > "$work/$name/want.sources"; }
# The same entries for the release before (taken when the release's own
# archive does not serve a source).
expect_earlier_list() { cat > "$work/$name/want.earlier.list"; }
expect_earlier_sources() { cat > "$work/$name/want.earlier.sources"; }
check() {
    local msg f got
    if ! msg=$(write_src_lists "$etc" "$out" 2>&1); then bad "$name: write_src_lists failed: $msg"; return; fi
    : > "$work/$name/diff"
    for f in list sources earlier.list earlier.sources; do
        case $f in list) got=$out/src.list ;; sources) got=$out/parts/src.sources ;; *) got=$out/parts/$f ;; esac
        [ -f "$got" ] || got=/dev/null
        diff -u "$work/$name/want.$f" "$got" >>"$work/$name/diff"
    done
    if [ -s "$work/$name/diff" ]; then bad "$name: private list differs"; cat "$work/$name/diff"; return; fi
    # apt itself must accept the list and see a Sources index in every entry.
    local uris
    if ! uris=$(apt-get -o Dir::Etc::SourceList="$out/src.list" -o Dir::Etc::SourceParts="$out/parts" \
            -o Dir::State::Lists="$work/$name/lists" -o Dir::Cache="$work/$name/cache" -o Debug::NoLocking=1 \
            --print-uris update 2>&1); then
        bad "$name: apt rejects the list: $uris"; return
    fi
    if grep -q '^[EWN]:' <<<"$uris" || ! grep -q '/source/Sources' <<<"$uris"; then
        bad "$name: apt complains: $uris"; return
    fi
    ok
}

new_case one-line
put sources.list <<'EOF'
# the installer's mirror
deb http://deb.debian.org/debian bookworm main contrib
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main  # security
deb-src http://deb.debian.org/debian bookworm main contrib
#deb http://deb.debian.org/debian bookworm-backports main
deb cdrom:[Debian GNU/Linux 12.0.0 _Bookworm_ - Official amd64 DVD Binary-1 with firmware]/ bookworm main

EOF
put sources.list.d/updates.list <<'EOF'
deb	http://deb.debian.org/debian    bookworm-updates  main
deb [ arch=amd64 ] http://deb.debian.org/debian bookworm-backports main
EOF
put sources.list.d/old.list.disabled <<'EOF'
deb http://example.invalid/debian bookworm main
EOF
expect_list <<'EOF'
deb-src http://deb.debian.org/debian bookworm main contrib
deb-src [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src [ arch=amd64 ] http://deb.debian.org/debian bookworm-backports main
EOF
check

new_case deb822
put sources.list.d/debian.sources <<'EOF'
Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
put sources.list.d/more.sources <<'EOF'
# both kinds in one stanza, lower-case field names
types: deb deb-src
uris: http://deb.debian.org/debian
suites: bookworm-backports
components: main contrib
architectures: amd64

Types: deb
URIs: http://deb.debian.org/debian
Suites: experimental
Components: main
Enabled: no

Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm-proposed-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZ0000000000000000000000000000000000000000000000000000000000000
 -----END PGP PUBLIC KEY BLOCK-----
EOF
put sources.list.d/nodesource.sources.disabled-by-admin <<'EOF'
Types: deb
URIs: http://example.invalid/node
Suites: nodistro
Components: main
EOF
expect_sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
uris: http://deb.debian.org/debian
suites: bookworm-backports
components: main contrib
architectures: amd64

Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm-proposed-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZ0000000000000000000000000000000000000000000000000000000000000
 -----END PGP PUBLIC KEY BLOCK-----
EOF
check

new_case both-formats
put sources.list <<'EOF'
# deb http://deb.debian.org/debian bookworm main
EOF
put sources.list.d/local.list <<'EOF'
deb http://mirror.example.invalid/debian bookworm main
EOF
put sources.list.d/debian.sources <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Enabled: yes
EOF
expect_list <<'EOF'
deb-src http://mirror.example.invalid/debian bookworm main
EOF
expect_sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Enabled: yes
EOF
check

# Debian 13, by code name and by alias: the entries of the release before are
# there too, with their options, keys and other fields; one the machine names
# already (options aside) is not named twice.
new_case trixie
put sources.list <<'EOF'
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main
deb http://deb.debian.org/debian trixie-updates main
deb http://deb.debian.org/debian-security trixie-security main
deb http://deb.debian.org/debian sid main
deb-src http://deb.debian.org/debian bookworm main
EOF
put sources.list.d/debian.sources <<'EOF'
Types: deb
URIs: http://mirror.example.invalid/debian
Suites: stable stable-updates sid
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example.invalid/debian
Suites: unstable
Components: main
EOF
expect_list <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main
deb-src http://deb.debian.org/debian trixie-updates main
deb-src http://deb.debian.org/debian-security trixie-security main
deb-src http://deb.debian.org/debian sid main
deb-src http://deb.debian.org/debian bookworm main
EOF
expect_sources <<'EOF'
Types: deb-src
URIs: http://mirror.example.invalid/debian
Suites: stable stable-updates sid
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://mirror.example.invalid/debian
Suites: unstable
Components: main
EOF
expect_earlier_list <<'EOF'
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
EOF
expect_earlier_sources <<'EOF'
Types: deb-src
URIs: http://mirror.example.invalid/debian
Suites: oldstable oldstable-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
check

# Nothing to fetch sources from: a clear error, not an empty list.
new_case nothing
put sources.list <<'EOF'
# deb http://deb.debian.org/debian bookworm main
deb cdrom:[Debian GNU/Linux 12]/ bookworm main
EOF
put sources.list.d/debian.sources <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Enabled: no
EOF
if msg=$(write_src_lists "$etc" "$out" 2>&1); then bad "nothing: no error for a machine without sources"
elif ! grep -q "no Debian package sources found in $etc" <<<"$msg"; then bad "nothing: unclear error: $msg"
else ok; fi

# --- versions ------------------------------------------------------------------
while read -r version want; do
    got=$(upstream_version "$version")
    [ "$got" = "$want" ] && ok || bad "upstream_version $version: $got, want $want"
done <<'EOF'
2.6.2-6+deb12u1 2.6.2
1.7.15-1+deb12u4 1.7.15
1.1-8+deb12u1 1.1
1:1.2.13.dfsg-1 1.2.13.dfsg
2:1.0-rc1-3~bpo12+1 1.0-rc1
1.7.15 1.7.15
EOF

while IFS='|' read -r versions want; do
    got=$(tr ' ' '\n' <<<"$versions" | newest_version)
    [ "$got" = "$want" ] && ok || bad "newest_version of $versions: $got, want $want"
done <<'EOF'
2.6.2-6 2.6.2-6+deb12u1 2.6.2-5|2.6.2-6+deb12u1
1.1-8+deb12u9 1.1-8+deb12u10 1.1-8|1.1-8+deb12u10
1.7.15-1+deb12u4 1.7.15-1+deb12u4~1 1:1.7.14-1|1:1.7.14-1
2.6.2-6|2.6.2-6
EOF

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
