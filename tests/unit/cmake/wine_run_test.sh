#!/usr/bin/env bash
# wine_run_test.sh WINE_RUN PROGRAM TMP_DIR
# cmake/wine-run run by hand (no KQ_WINE_DIR) on a program outside the build's bin folder, and
# on one of Wine's own, uses the prefix of the checkout's win64 build: it makes no prefix (and
# no display) of its own beside the program. PROGRAM is any of the build's programs that
# exits 2 when called without arguments.
set -u
run=$1 program=$2 tmp=$3
build_wine=$(cd "$(dirname "$run")/.." && pwd)/build/win64/wine
if ! [ "${KQ_WINE_DIR:-}" -ef "$build_wine" ]; then
  echo "SKIP: this build is not the checkout's build/win64 (its Wine folder: ${KQ_WINE_DIR:-none})"
  exit 77
fi
key='HKCU\Software\KqWineRunTest'
mark="run-$$"
fail() {
  echo "FAIL: $*" >&2
  "$run" reg delete "$key" /f >/dev/null 2>&1
  # A prefix made beside the program has a display of its own running.
  [ ! -d "$tmp/wine" ] || "$(dirname "$run")/wine-fixture" stop "$tmp/wine" >/dev/null
  exit 1
}
rm -rf "$tmp/own" "$tmp/wine"
mkdir -p "$tmp/own"
cp "$program" "$tmp/own/mine.exe" || fail "cannot copy $program"

# The program by a relative and by a full path; both run (it answers 2 to no arguments).
(cd "$tmp/own" && env -u KQ_WINE_DIR "$run" mine.exe)
[ $? = 2 ] || fail "the program by a relative path did not run"
env -u KQ_WINE_DIR "$run" "$tmp/own/mine.exe"
[ $? = 2 ] || fail "the program by a full path did not run"

# Wine's own program, from the program's folder, writes into the build's prefix.
(cd "$tmp/own" && env -u KQ_WINE_DIR "$run" reg add "$key" /v Mark /t REG_SZ /d "$mark" /f) \
  >/dev/null || fail "reg add did not run"
"$run" reg query "$key" /v Mark 2>/dev/null | grep -q "$mark" ||
  fail "reg run by hand wrote into another prefix than the build's"
[ ! -e "$tmp/wine" ] || fail "a prefix of its own was made beside the program"
"$run" reg delete "$key" /f >/dev/null
echo "wine-run by hand used the build's prefix"
