#!/bin/bash
# A value written by one process is read back by a new one from a real
# keyring: gnome-keyring-daemon, unlocked, on a private session bus, with its
# keyrings in a throw-away directory.
set -euo pipefail
tool="$1"

if [ -z "${KEYRING_ROUNDTRIP_INNER:-}" ]; then
  command -v gnome-keyring-daemon >/dev/null || { echo "gnome-keyring-daemon missing"; exit 1; }
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 "$home/runtime"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    KEYRING_ROUNDTRIP_INNER=1 dbus-run-session -- "$0" "$@"
  exit $?
fi

unset VEZOROR_KEYCHAIN_MEMORY
# In the foreground, so this script knows the daemon's pid and ends it.
gnome-keyring-daemon --foreground --unlock --components=secrets <<<"test-password" >/dev/null 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# Wait until it owns the Secret Service name, so no call bus-activates a
# second, locked daemon.
for _ in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  kill -0 "$daemon" 2>/dev/null || fail "gnome-keyring-daemon exited"
  sleep 0.1
done

# A value long enough for three chunks, with a character across a boundary.
long=$(printf 'x%.0s' $(seq 1 2552))$(printf 'é%.0s' $(seq 1 2000))

"$tool" set token "first" || fail "set"
"$tool" set token "second" || fail "second set"
"$tool" set long "$long" || fail "long set"
[ "$("$tool" get token)" = "second" ] || fail "token not read back by a new process"
[ "$("$tool" get long)" = "$long" ] || fail "long value not read back"
[ "$("$tool" get missing)" = "<absent>" ] || fail "missing key"

# The credentials carry the service and account attributes.
manifest=$(secret-tool lookup service zereva.parlino.vezoror account store)
[[ "$manifest" == '{"active":'*'"chunks":['* ]] || fail "manifest: $manifest"
# Captured first: with pipefail, grep -q ending the pipe early would fail it.
items=$(secret-tool search --all service zereva.parlino.vezoror account store 2>&1)
grep -q 'label = store.zereva.parlino.vezoror' <<<"$items" || fail "label: $items"

# Memory mode never touches the keyring.
[ "$(VEZOROR_KEYCHAIN_MEMORY=1 "$tool" get token)" = "<absent>" ] || fail "memory mode read the keyring"

"$tool" remove token || fail "remove"
"$tool" remove long || fail "remove long"
[ "$("$tool" get token)" = "<absent>" ] || fail "removed value still there"
[ -z "$(secret-tool search --all service zereva.parlino.vezoror 2>&1)" ] || fail "credentials left after removing every key"
echo "keyring round trip ok"
