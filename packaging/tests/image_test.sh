#!/usr/bin/env bash
# packaging/tests/image_test.sh BUILD: the node component of BUILD, installed into a scratch
# DESTDIR, is a whole node: a mesh of 1 + 2 nodes runs its programs (meshsim up --image) under
# the installed simulator (the host component, in a DESTDIR of its own), the satellites join, a
# remote command returns its output and status, and a settings push reaches both satellites.
set -euo pipefail
build=$1
meshsim=$build/bin/meshsim  # the installed one below; this one for a clean-up before it

# The mesh folder is short: the nodes' socket paths must fit.
work=$(mktemp -d "${TMPDIR:-/tmp}/img-XXXXXX")
image=$work/image mesh=$work/m
cleanup() {
  "$meshsim" down --dir "$mesh" -q >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "image test: $*" >&2; exit 1; }

DESTDIR=$image cmake --install "$build" --component node --prefix /usr >/dev/null
DESTDIR=$work/host cmake --install "$build" --component host --prefix /usr >/dev/null
meshsim=$(find "$work/host/usr" -path '*/hivo/bin/meshsim' -type f | head -1)
[[ -x $meshsim ]] || fail "the host component has no meshsim"

"$meshsim" up --satellites 2 --image "$image" --dir "$mesh" -q || fail "meshsim up --image failed"
for node in cap sat1 sat2; do
  for program in bin/hivo_relay bin/hivo_reactor bin/hivo_send; do
    target=$(readlink "$mesh/$node/$program")
    [[ $target == "$image"/usr/*/"$(basename "$program")" ]] ||
      fail "$node's $program is $target, not the image's"
  done
done
# The relays that run are the image's: their processes map the image's file (natively it is
# their exe; under a user-mode emulator the emulator is, and maps the program).
relays=0
for maps in /proc/[0-9]*/maps; do
  grep -qF " $image/usr/sbin/hivo_relay" "$maps" 2>/dev/null && relays=$((relays + 1))
done
((relays == 3)) || fail "$relays relays of the image run, not 3"

"$meshsim" join --dir "$mesh" -q || fail "the satellites did not join"

status=0
out=$("$meshsim" exec sat1 --dir "$mesh" -- 'echo "from $(uci get system.@system[0].hostname)"; exit 3') || status=$?
((status == 3)) || fail "the remote command ended with $status, not 3 (output: $out)"
grep -q "^from " <<<"$out" || fail "the remote command's output is missing: $out"

"$meshsim" push-settings --ssid 'Image net' --dir "$mesh" -q || fail "the settings push failed"
for node in sat1 sat2; do
  grep -q '"Image net"' "$mesh/$node/var/log/calls.jsonl" ||
    fail "$node did not apply the pushed SSID (no radio_apply with it in its journal)"
done
echo "image test: 1 + 2 nodes ran the installed node component: joined, a remote command, a settings push"
