#!/usr/bin/env bash
# wine_run_start_test.sh WINE_RUN PROGRAM LIBRARY TMP_DIR
# A program that cannot start under cmake/wine-run says why: PROGRAM imports LIBRARY, and a
# copy of it without the library names the library on its error output and fails; with the
# library beside it, it runs (and answers 7).
set -u
run=$1 program=$2 library=$3 tmp=$4
name=$(basename "$library")
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$tmp/alone" "$tmp/beside"
mkdir -p "$tmp/alone" "$tmp/beside"
cp "$program" "$tmp/alone/" && cp "$program" "$library" "$tmp/beside/" || fail "cannot copy"
exe=$(basename "$program")

"$run" "$tmp/beside/$exe"
rc=$?
[ $rc = 7 ] || fail "the program with its library beside it did not run (exit $rc)"

err=$("$run" "$tmp/alone/$exe" 2>&1 >/dev/null)
rc=$?
[ $rc != 0 ] || fail "the program without its library succeeded"
grep -qiF "$name" <<<"$err" || fail "exit $rc without a word of $name: '$err'"
echo "a program without $name, exit $rc:"
echo "$err" | sed 's/^/    /'
