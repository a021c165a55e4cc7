#!/usr/bin/env bash
# Runs a command in a network namespace of its own: the loopback up and a veth
# pair whose two ends both stay inside, one of them with 10.250.0.1/30.
# libwebrtc gathers no candidate on the loopback interface alone, and outside
# a namespace it would gather on the machine's real interfaces; here it finds
# that one address (one candidate a component keeps its checks simple), and
# nothing it sends can leave the namespace, which has no route out. The
# namespace and the pair go away with the command's last process.
#
# Usage: run_in_netns.sh COMMAND [ARGUMENTS...]
# Exits 77 (the tests' "skipped") when no namespace can be made here: that
# takes root (CI runs as root), unshare (util-linux) and ip (iproute2).
set -euo pipefail

if [ "${PLIMOR_NETNS_INSIDE:-}" != 1 ]; then
    for tool in unshare ip; do
        if ! command -v "$tool" >/dev/null; then
            echo "skipped: $tool is missing, so no network namespace can be made for this test" >&2
            exit 77
        fi
    done
    if ! unshare -n true 2>/dev/null; then
        echo "skipped: cannot make a network namespace (unshare -n needs root)" >&2
        exit 77
    fi
    PLIMOR_NETNS_INSIDE=1 exec unshare -n "$0" "$@"
fi

ip link set lo up
ip link add plimor-a type veth peer name plimor-b
ip addr add 10.250.0.1/30 dev plimor-a
ip link set plimor-a up
ip link set plimor-b up
unset PLIMOR_NETNS_INSIDE
exec "$@"
