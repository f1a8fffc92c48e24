#!/usr/bin/env bash
# velmo without a display: the cause on standard error and exit status 1, no
# core dump; --version and --help answer all the same.
# Usage: tests/window/no_display_check.sh PATH_TO_VELMO
set -uo pipefail
velmo=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
status=0
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANGUAGE=C "$velmo" "$@" >out 2>err; }
for args in "" "--bogus" "song.mp3"; do
  # shellcheck disable=SC2086
  run $args
  code=$?
  if [[ $code -ne 1 ]]; then echo "FAIL: velmo $args exited $code"; status=1; fi
  if ! grep -q "^velmo: no display to open the window on" err; then
    echo "FAIL: velmo $args said:"; cat err; status=1
  fi
done
run --version
[[ $? -eq 0 ]] && grep -q '^velmo ' out || { echo "FAIL: --version"; status=1; }
run --help
[[ $? -eq 0 ]] && grep -q '^usage: velmo' out || { echo "FAIL: --help"; status=1; }
[[ -e zt_hdr.tbl || -d dat ]] && { echo "FAIL: a start folder was made"; status=1; }
exit $status
