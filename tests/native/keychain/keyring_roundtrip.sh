#!/bin/bash
# A value written by one process is read back by a new one from a real
# keyring: gnome-keyring-daemon, unlocked, on a private session bus, with its
# keyrings in a throw-away directory. Then what a failed deletion leaves is
# swept, and a locked keyring is an error that writes nothing. Without a
# display the keyring's unlock prompt fails at once, as a refused one does.
set -euo pipefail
tool="$1"

if [ -z "${KEYRING_ROUNDTRIP_INNER:-}" ]; then
  command -v gnome-keyring-daemon >/dev/null || { echo "gnome-keyring-daemon missing"; exit 1; }
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 "$home/runtime"
  env -u DISPLAY -u WAYLAND_DISPLAY \
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    KEYRING_ROUNDTRIP_INNER=1 dbus-run-session -- "$0" "$@"
  exit $?
fi

unset VEZOROR_KEYCHAIN_MEMORY
fail() { echo "FAIL: $*"; exit 1; }

owns_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

# In the foreground, so this script knows the daemon's pid and ends it.
# Started with the password, it unlocks the login keyring (again).
start_daemon() {
  gnome-keyring-daemon --foreground --unlock --components=secrets <<<"test-password" >/dev/null 2>&1 &
  daemon=$!
  # Wait until it owns the Secret Service name, so no call bus-activates a
  # second, locked daemon.
  for _ in $(seq 1 100); do
    owns_name && return
    kill -0 "$daemon" 2>/dev/null || fail "gnome-keyring-daemon exited"
    sleep 0.1
  done
  fail "gnome-keyring-daemon did not take the Secret Service name"
}

stop_daemon() {
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null || true
  for _ in $(seq 1 50); do owns_name || return 0; sleep 0.1; done
}

daemon=
trap 'stop_daemon' EXIT
start_daemon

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

accounts() { secret-tool search --all service zereva.parlino.vezoror 2>&1 | sed -n 's/^attribute.account = //p' | sort; }

# The last removal deletes the manifest, then a chunk deletion fails: the
# removal answers an error, and the chunk is found and deleted by clear.
"$tool" set long "$long" || fail "long set before the failed removal"
if "$tool" remove-failing-chunk-delete long 2>/dev/null; then fail "a failed chunk deletion answered success"; fi
left=$(accounts)
[[ "$left" =~ ^store\.[01]\.[0-9]+$ ]] || fail "expected one orphaned chunk, found: $left"
[ "$("$tool" get long)" = "<absent>" ] || fail "the emptied store does not answer absent"
"$tool" clear || fail "clear"
[ -z "$(accounts)" ] || fail "clear left credentials: $(accounts)"

# A locked keyring: reads fail with an error instead of answering absent,
# and a write then changes nothing.
"$tool" set a "one" || fail "set a"
"$tool" set b "two" || fail "set b"
dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null \
  || fail "locking the login keyring"
if out=$(timeout 30 "$tool" get a 2>&1); then fail "get from a locked keyring answered: $out"; fi
[[ "$out" == *locked* ]] || fail "locked get: $out"
if out=$(timeout 30 "$tool" set c "three" 2>&1); then fail "set on a locked keyring answered success"; fi
[[ "$out" == *locked* ]] || fail "locked set: $out"
stop_daemon
start_daemon
[ "$("$tool" get a)" = "one" ] || fail "a lost after the locked write"
[ "$("$tool" get b)" = "two" ] || fail "b lost after the locked write"
[ "$("$tool" get c)" = "<absent>" ] || fail "the locked write stored c"
"$tool" clear || fail "final clear"
echo "keyring round trip ok"
