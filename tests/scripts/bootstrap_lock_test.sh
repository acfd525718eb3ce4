#!/usr/bin/env bash
# scripts/bootstrap while another package manager holds the lock: it says that it waits and hands
# apt-get a bounded lock wait instead of failing at once. apt-get, dpkg-query and fuser are
# stand-ins on PATH that record what they were asked.
set -euo pipefail
source_script=$(realpath "$(dirname "$0")/../../scripts/bootstrap")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts" "$work/repo/node_modules" "$work/bin"
cp "$source_script" "$work/repo/scripts/bootstrap"
echo '{}' >"$work/repo/package-lock.json"
cp "$work/repo/package-lock.json" "$work/repo/node_modules/.orvane-lock"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/fuser" <<'STUB'
#!/bin/sh
exit 0
STUB
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >>"$work/apt.log"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work/bin/"*
failed=0
check() { if ! eval "$2"; then echo "FAILED: $1" >&2; failed=1; fi; }

PATH="$work/bin:$PATH" ORVANE_APT_LOCK_TIMEOUT=42 "$work/repo/scripts/bootstrap" >"$work/out.log" 2>&1
check "it says that it waits for the lock" 'grep -q "waiting up to 42 s" "$work/out.log"'
check "the list update waits for the lock" 'grep -q "^-o DPkg::Lock::Timeout=42 update" "$work/apt.log"'
check "the install waits for the lock" 'grep -q "^-o DPkg::Lock::Timeout=42 install" "$work/apt.log"'
exit $failed
