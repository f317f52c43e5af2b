#!/usr/bin/env bash
# system_scan_wine_test.sh WINE_RUN BIN_DIR TMP_DIR
# The whole-system scan (system_scan_check.exe) twice: the driver talking to the simulated
# scanner in-process, then through the broker service installed and started in the prefix.
set -u
run=$1 bin=$2 tmp=$3
mkdir -p "$tmp"
rm -f "$tmp"/*.txt "$tmp"/*.log
fail() {
  echo "FAIL: $*" >&2
  "$run" "$bin/Pocketra_Service.exe" -uninstall >/dev/null 2>&1
  exit 1
}
winpath() { echo "Z:${1//\//\\}"; }
check() {  # check ROAD [gtest filter]: one run of the scans, its output shown
  KQ_SYSTEM_ROAD=$1 "$run" "$bin/system_scan_check.exe" ${2:+--gtest_filter=$2}
}

winetmp=$(winpath "$tmp")
"$run" reg add 'HKLM\Software\Perivane\TWAIN' /v SAVEPATH /t REG_SZ /d "$winetmp" /f >/dev/null ||
  fail "cannot write the settings key"
"$run" reg add 'HKLM\Software\Perivane\TWAIN' /v DEBUGLEVEL /t REG_DWORD /d 1 /f >/dev/null
"$run" "$bin/Pocketra_Service.exe" -uninstall >/dev/null 2>&1  # left by an aborted run

check direct || fail "the scans straight to the simulated scanner"

# The broker: as in the service's own test, a program with a window holds the prefix and its
# desktop up, or Wine ends the service between two steps.
rm -f "$tmp/hold-prefix.held"
touch "$tmp/hold-prefix"
trap 'rm -f "$tmp"/hold-prefix; wait' EXIT
"$run" "$bin/hold_prefix.exe" "$winetmp\\hold-prefix" >/dev/null 2>&1 </dev/null &
for _ in $(seq 1 600); do [ -f "$tmp/hold-prefix.held" ] && break; sleep 0.1; done
[ -f "$tmp/hold-prefix.held" ] || fail "the prefix holder did not start"
state() { "$run" sc query Pocketra 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
wait_state() {  # wait_state WANT: polls the control manager, at most 60 s
  for _ in $(seq 1 120); do [ "$(state)" = "$1" ] && return 0; sleep 0.5; done
  return 1
}
"$run" "$bin/Pocketra_Service.exe" -install || fail "-install"
# Each scan takes the service's whole feeder: a fresh start gives the next one its sheets.
for format in mpdf tiff; do
  "$run" sc start Pocketra >/dev/null 2>&1
  wait_state RUNNING || fail "the service did not start"
  "$run" "$bin/wait_service_window.exe" || fail "the service made no window"
  check broker "*/$format" || fail "the $format scan through the broker"
  "$run" sc stop Pocketra >/dev/null 2>&1
  wait_state STOPPED || fail "the service did not stop"
done
log="$tmp/ServiceLog.txt"
for line in "Command=>EnumAvailableDevice" "IN ConnectToDevice" "IN MemoryRead"; do
  grep -aq "$line" "$log" || fail "service log lacks: $line"
done
"$run" "$bin/Pocketra_Service.exe" -uninstall || fail "-uninstall"
echo "whole system, direct and through the broker: ok"
