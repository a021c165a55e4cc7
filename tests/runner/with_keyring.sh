#!/usr/bin/env bash
# Runs the given program on a private session bus with an unlocked
# gnome-keyring-daemon whose keyrings live in a throwaway home.
set -euo pipefail
if [ -z "${PLIMOR_KEYRING_SESSION:-}" ]; then
    export PLIMOR_KEYRING_SESSION=1
    exec dbus-run-session -- bash "$0" "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# --unlock reads the password of the login keyring from standard input and
# creates that keyring when it does not exist yet.
eval "$(printf 'plimor-test-password' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
