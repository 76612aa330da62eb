#!/usr/bin/env bash
# `build.sh install` against stand-ins for dpkg-query, apt-get, sudo and
# sleep: which states count as installed, that apt-get waits for the lock,
# and that a failed apt-get update is tried again, then given up.
set -euo pipefail
script=$1/build.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fake=$work/bin
mkdir -p "$fake" "$work/status"

# dpkg-query -W -f=FORMAT PACKAGE: the status written for the package, or
# the failure of a package dpkg has never heard of.
cat >"$fake/dpkg-query" <<'EOF'
#!/usr/bin/env bash
status=$FAKE/status/${*: -1}
[ -f "$status" ] || { echo "dpkg-query: no packages found matching ${*: -1}" >&2; exit 1; }
cat "$status"
EOF
# apt-get: writes its arguments down; `update` fails as many times as
# update-failures says, as it does while another apt-get holds the lock.
cat >"$fake/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$FAKE/apt-get.log"
case " $* " in
    *" update "*)
        failures=$(cat "$FAKE/update-failures" 2>/dev/null || echo 0)
        if [ "$failures" -gt 0 ]; then
            echo $((failures - 1)) >"$FAKE/update-failures"
            exit 100
        fi
        ;;
esac
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$fake/sudo"
printf '#!/bin/sh\necho "$*" >>"$FAKE/sleep.log"\n' >"$fake/sleep"
chmod +x "$fake"/*
export FAKE=$work

failed=0
fail() {
    echo "FAILED: $*" >&2
    failed=1
}

# Each state dpkg can report for a package, and whether build.sh must take
# it for installed.
while IFS='|' read -r status installed; do
    rm -f "$work/status/"* "$work/apt-get.log" "$work/update-failures"
    [ "$status" = absent ] || echo "$status" >"$work/status/some-package"
    if ! PATH=$fake:$PATH "$script" install some-package 2>"$work/err"; then
        fail "'$status': build.sh install failed: $(cat "$work/err")"
        continue
    fi
    if [ "$installed" = yes ]; then
        [ ! -f "$work/apt-get.log" ] ||
            fail "'$status' was taken for missing: apt-get $(head -n 1 "$work/apt-get.log")"
    elif ! grep -Eq '(^| )install .*some-package' "$work/apt-get.log" 2>/dev/null; then
        fail "'$status' was taken for installed"
    fi
done <<'EOF'
install ok installed|yes
install ok triggers-pending|yes
install ok triggers-awaited|yes
hold ok installed|yes
install ok unpacked|no
install ok half-configured|no
install ok half-installed|no
deinstall ok config-files|no
unknown ok not-installed|no
absent|no
EOF

# Only the missing ones are asked for, and every call waits for the lock.
rm -f "$work/status/"* "$work/apt-get.log"
echo 'install ok installed' >"$work/status/here"
PATH=$fake:$PATH "$script" install here gone1 gone2 2>/dev/null
grep -Eq '(^| )install .* gone1 gone2$' "$work/apt-get.log" || fail "asked for: $(cat "$work/apt-get.log")"
grep -q ' here' "$work/apt-get.log" && fail "asked for an installed package"
[ "$(grep -c 'DPkg::Lock::Timeout=' "$work/apt-get.log")" -eq 2 ] ||
    fail "a call without a lock timeout: $(cat "$work/apt-get.log")"

# An update that fails twice is tried again; one that never succeeds ends
# the script with a failure and installs nothing.
while IFS='|' read -r failures ends updates; do
    rm -f "$work/apt-get.log" "$work/sleep.log"
    echo "$failures" >"$work/update-failures"
    status=0
    PATH=$fake:$PATH "$script" install gone1 2>/dev/null || status=$?
    installs=$(grep -Ec '(^| )install ' "$work/apt-get.log" || true)
    tries=$(grep -Ec '(^| )update( |$)' "$work/apt-get.log" || true)
    case $ends in
        ok) [ "$status" -eq 0 ] && [ "$installs" -eq 1 ] ||
            fail "after $failures failed updates: status $status, $installs installs" ;;
        fails) [ "$status" -ne 0 ] && [ "$installs" -eq 0 ] ||
            fail "after $failures failed updates: status $status, $installs installs" ;;
    esac
    [ "$tries" -eq "$updates" ] || fail "after $failures failed updates: $tries updates, not $updates"
done <<'EOF'
0|ok|1
2|ok|3
100|fails|6
EOF

exit $failed
