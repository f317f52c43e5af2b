#!/usr/bin/env bash
# scripts/demo run from another folder, as a user runs it: the paths given on its command line
# and in its environment are taken from that folder. The demo runs in a copy of the checkout
# whose set-up and build are stand-ins and whose build/linux/bin/kqscan is the built program,
# so nothing is installed or built.
#   demo_paths_test.sh SOURCE_DIR KQSCAN
set -euo pipefail
src=$1 kqscan=$2
tmp=${KQ_TEST_TMP:-$(mktemp -d)}
rm -rf "$tmp/checkout" "$tmp/run" "$tmp/tools"
mkdir -p "$tmp/checkout/scripts" "$tmp/checkout/build/linux/bin" "$tmp/run" "$tmp/tools"
cp "$src/scripts/demo" "$src/scripts/logged.sh" "$tmp/checkout/scripts/"
printf 'echo "setup: ready"\n' >"$tmp/checkout/scripts/setup"
ln -s "$kqscan" "$tmp/checkout/build/linux/bin/kqscan"
printf '#!/bin/sh\nexit 0\n' >"$tmp/tools/cmake"
chmod +x "$tmp/tools/cmake"
printf 'device serial=FROM-RUN-FOLDER\nsheets 1\n' >"$tmp/run/mine.scn"

fail=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    fail=1
  fi
}

cd "$tmp/run"
out=$(PATH="$tmp/tools:$PATH" NVUSB_SIM_SCENARIO=mine.scn \
  "$tmp/checkout/scripts/demo" --mode gray --simplex --out pages 2>&1) || true
echo "$out"
check "the relative scenario file is read" grep -q 'scanner: .*FROM-RUN-FOLDER' <<<"$out"
check "the page is in the run folder's pages/" test -f "$tmp/run/pages/page-001-front.pgm"
check "the final line names the run folder" grep -q "written to $tmp/run/pages\$" <<<"$out"

# The default folder: scans/ of the run folder.
out=$(env -u NVUSB_SIM_SCENARIO PATH="$tmp/tools:$PATH" "$tmp/checkout/scripts/demo" --mode gray \
  --simplex --pages 1 2>&1) ||
  true
echo "$out"
check "the default folder is the run folder's scans/" test -f "$tmp/run/scans/page-001-front.pgm"
check "nothing is written into the checkout" test ! -e "$tmp/checkout/scans" -a ! -e "$tmp/checkout/pages"
exit $fail
