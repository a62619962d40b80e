#!/bin/sh
# Runs a test program in a private D-Bus session with a temporary home:
#   bus      a session bus without any credential service (the keychain answers with an error)
#   keyring  the same with an unlocked GNOME Keyring serving the Secret Service
# Usage: credential_session.sh bus|keyring PROGRAM [ARGS...]
set -eu
mode=$1
shift
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/runtime"
export HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
unset DISPLAY WAYLAND_DISPLAY
export NV_CREDENTIAL_MODE="$mode"
case $mode in
bus)
    # No service directories: nothing (a keyring daemon above all) can be started on demand.
    cat >"$home/session.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$home/session.conf" -- "$@"
    ;;
keyring)
    # The keyring daemon leaves with the session bus.
    dbus-run-session -- sh -c 'eval "$(printf %s nordvane-test | gnome-keyring-daemon --unlock --components=secrets)" && exec "$@"' sh "$@"
    ;;
*)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac
