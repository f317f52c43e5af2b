#!/usr/bin/env bash
# broker_service_wine_test.sh WINE_RUN BIN_DIR TMP_DIR
set -u
run=$1 bin=$2 tmp=$3
mkdir -p "$tmp"
rm -f "$tmp"/*.txt "$tmp"/*.log
runkey='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
appkey='HKCU\Software\Wine\AppDefaults\Pocketra_Service.exe'
fail() {
  echo "FAIL: $*" >&2
  "$run" reg delete "$appkey" /f >/dev/null 2>&1
  "$run" "$bin/Pocketra_Service.exe" -uninstall >/dev/null 2>&1
  exit 1
}
has_run_value() { "$run" reg query "$runkey" /v Pocketra >/dev/null 2>&1; }
winpath() { echo "Z:${1//\//\\}"; }

# hold KEEP [NAME...]: a program owning windows (of these names) until the file KEEP goes.
hold() {
  local keep=$1
  shift
  rm -f "$keep.held"
  touch "$keep"
  "$run" "$bin/hold_prefix.exe" "$(winpath "$keep")" "$@" >/dev/null 2>&1 </dev/null &
  for _ in $(seq 1 600); do [ -f "$keep.held" ] && return 0; sleep 0.1; done
  return 1
}
trap 'rm -f "$tmp"/hold-*; wait' EXIT
# An ordinary program with a window holds the prefix and its desktop up for the whole test:
# without one, Wine ends the services or closes the desktop (the service's window with it)
# between two steps.
hold "$tmp/hold-prefix" || fail "the prefix holder did not start"
state() { "$run" sc query Pocketra 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
wait_state() {  # wait_state WANT: polls the control manager, at most 60 s
  for _ in $(seq 1 120); do [ "$(state)" = "$1" ] && return 0; sleep 0.5; done
  return 1
}

winetmp=$(winpath "$tmp")
"$run" reg add 'HKLM\Software\Perivane\TWAIN' /v SAVEPATH /t REG_SZ /d "$winetmp" /f >/dev/null ||
  fail "cannot write the settings key"
"$run" reg add 'HKLM\Software\Perivane\TWAIN' /v DEBUGLEVEL /t REG_DWORD /d 1 /f >/dev/null
# The sim's call log is named only in the hosts' environment (Wine starts its services with
# an environment of its own): while the broker serves, a host loads no access library, so the
# log stays empty.
export NVUSB_SIM_LOG="$tmp/sim-calls.log"

"$run" reg delete "$runkey" /v Pocketra /f >/dev/null 2>&1  # left by an aborted run
"$run" "$bin/Pocketra_Service.exe" -install || fail "-install"
"$run" reg query 'HKLM\System\CurrentControlSet\Services\Pocketra' /v ImagePath | tr -d '\r' |
  grep -q 'REG_[A-Z_]*SZ *"Z:.*Pocketra_Service.exe"$' || fail "path not quoted"
# Windows 6+ (Wine's default): -install neither starts it nor writes the per-user Run value.
[ "$(state)" = STOPPED ] || fail "-install started the service on Windows 6"
! has_run_value || fail "-install wrote the Run value on Windows 6"
"$run" sc start Pocketra >/dev/null 2>&1
wait_state RUNNING || fail "service did not start"
"$run" "$bin/wait_service_window.exe" || fail "the service made no window"

out=$("$run" "$bin/kqhost.exe" 2>&1) || fail "host failed: $out"
echo "$out"
echo "$out" | grep -q "GetDeviceList: 1 device(s)" || fail "no device through the broker"
echo "$out" | grep -q "ReadNVMData: serial RM305XT-0001" || fail "no NVM data through the broker"
[ ! -s "$NVUSB_SIM_LOG" ] || fail "the host loaded the access library itself"
log="$tmp/ServiceLog.txt"
[ -f "$log" ] || fail "no service log"
for line in "In Service Main()" "Command=>EnumAvailableDevice" "IN ConnectToDevice" \
            "IN VenderCmd_GetData" "OUT VenderCmd_SetData, return=1" "In WindowCreate"; do
  grep -aq "$line" "$log" || fail "service log lacks: $line"
done

# With the client windows 0 and 1 taken, the next host names its window 2.
hold "$tmp/hold-names" Pocketra_LLD0 Pocketra_LLD1 || fail "cannot take the client names"
out=$("$run" "$bin/kqhost.exe" 2>&1) || fail "host beside two client windows failed: $out"
rm -f "$tmp/hold-names"
grep -aq 'cRecvWindowName=Pocketra_LLD2[^0-9]' "$log" ||
  fail "the host beside two client windows did not name its window Pocketra_LLD2"

# Crafted messages: refused and logged, nothing sent to foreign windows.
out=$("$run" "$bin/broker_hostile_client.exe" 2>&1)
echo "$out"
echo "$out" | grep -q "^hostile client: ok" || fail "hostile client"
for line in "Bad cbData=0" "Bad cbData=10" "Bad cbData=1667" "Bad cbData=1669" \
            "No match,EEEEEEEE" "nBytes=1025 exceeds 1024" "nBytes=257 exceeds 256" \
            "nBytes=4294967295 exceeds 1024" "nBytes=16777217 exceeds 16777216"; do
  grep -aq "$line" "$log" || fail "service log lacks the refusal: $line"
done
# And a driver host is served as before.
out=$("$run" "$bin/kqhost.exe" 2>&1) || fail "host after the crafted messages failed: $out"
echo "$out"
echo "$out" | grep -q "ReadNVMData: serial RM305XT-0001" || fail "not served after the crafted messages"
[ ! -s "$NVUSB_SIM_LOG" ] || fail "the host loaded the access library itself"

# Reinstalling over the running service, the option in upper case and the program seen as
# Windows XP: one service, started by -install itself, and the quoted per-user Run value.
"$run" reg add "$appkey" /v Version /t REG_SZ /d winxp64 /f >/dev/null ||
  fail "cannot set the program's Windows version"
"$run" "$bin/Pocketra_Service.exe" -INSTALL || fail "second -install"
"$run" reg delete "$appkey" /f >/dev/null
[ "$("$run" sc query Pocketra | tr -d '\r' | grep -c SERVICE_NAME)" = 1 ] || fail "not one service"
wait_state RUNNING || fail "-install on Windows XP did not start the service"
"$run" reg query "$runkey" /v Pocketra | tr -d '\r' |
  grep -q 'REG_SZ *"Z:.*Pocketra_Service.exe"$' || fail "no quoted Run value"

"$run" "$bin/Pocketra_Service.exe" -uninstall || fail "-uninstall"
for _ in $(seq 1 120); do [ -z "$(state)" ] && break; sleep 0.5; done
[ -z "$(state)" ] || fail "service still registered"
! has_run_value || fail "-uninstall left the Run value"
out=$("$run" "$bin/kqhost.exe" 2>&1) || fail "host without the service failed: $out"
echo "$out" | grep -q "GetDeviceList: 1 device(s)" || fail "no device in direct mode"
[ -s "$NVUSB_SIM_LOG" ] || fail "direct mode did not load the access library"
echo "broker service end to end: ok"
