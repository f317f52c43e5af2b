#!/usr/bin/env bash
# broker_service_wine_test.sh WINE_RUN BIN_DIR TMP_DIR
set -u
run=$1 bin=$2 tmp=$3
mkdir -p "$tmp"
rm -f "$tmp"/*.txt "$tmp"/*.log
runkey='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
appkey='HKCU\Software\Wine\AppDefaults\Pocketra_Service.exe'
# The service's simulated scanner reads this file; the image read below rewrites it.
scenario=$tmp/service-scenario.txt
default_scenario() { echo "device serial=RM305XT-0001" >"$scenario"; }
envkey='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
fail() {
  echo "FAIL: $*" >&2
  "$run" reg delete "$envkey" /v NVUSB_SIM_SCENARIO /f >/dev/null 2>&1
  "$run" reg delete "$appkey" /f >/dev/null 2>&1
  "$run" "$bin/Pocketra_Service.exe" -uninstall >/dev/null 2>&1
  exit 1
}
has_run_value() { "$run" reg query "$runkey" /v Pocketra >/dev/null 2>&1; }
winpath() { echo "Z:${1//\//\\}"; }

# Wine gives a service the system environment of the registry as it was when the session
# started, so the scanner's file is named there while the session starts anew (with the
# fixture's keeper), and no longer than that; nothing else runs beside this test.
default_scenario
"$run" reg add "$envkey" /v NVUSB_SIM_SCENARIO /t REG_SZ /d "$(winpath "$scenario")" /f \
  >/dev/null || fail "cannot name the scenario in the system environment"
fixture="$(dirname "$run")/wine-fixture"
wine_dir=${KQ_WINE_DIR:?run by ctest, which names the Wine folder}
"$fixture" stop "$wine_dir" >/dev/null && "$fixture" start "$wine_dir" "$bin/hold_prefix.exe" \
  >/dev/null || fail "cannot start the Wine session anew"
"$run" reg delete "$envkey" /v NVUSB_SIM_SCENARIO /f >/dev/null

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
# Run by hand, not by the service manager: it says so and fails.
out=$("$run" "$bin/Pocketra_Service.exe" 2>&1) && fail "no argument succeeded: $out"
echo "$out" | grep -q "^Pocketra_Service: not started by the service manager" ||
  fail "no argument gave no reason: $out"
# A mistyped option shows the usage and fails, installing nothing.
out=$("$run" "$bin/Pocketra_Service.exe" -instal 2>&1) && fail "-instal succeeded: $out"
echo "$out" | grep -q "^usage: Pocketra_Service.exe \[-install | -uninstall\]" ||
  fail "-instal gave no usage: $out"
[ -z "$(state)" ] || fail "-instal registered the service"
out=$("$run" "$bin/Pocketra_Service.exe" -install 2>&1) || fail "-install: $out"
echo "$out" | grep -q "^Pocketra_Service: service Pocketra installed (start it with" ||
  fail "-install did not say what it did: $out"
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
echo "$out" | grep -q "^USB access: through the broker service" ||
  fail "the host did not say it went through the service"
echo "$out" | grep -q "ReadNVMData: serial RM305XT-0001" || fail "no NVM data through the broker"
[ ! -s "$NVUSB_SIM_LOG" ] || fail "the host loaded the access library itself"
log="$tmp/ServiceLog.txt"
[ -f "$log" ] || fail "no service log"
for line in "In Service Main()" "Command=>EnumAvailableDevice" "IN ConnectToDevice" \
            "IN VenderCmd_GetData" "OUT VenderCmd_SetData, return=1" "In WindowCreate"; do
  grep -aq "$line" "$log" || fail "service log lacks: $line"
done

# A page read through the service. Wine carries a WM_COPYDATA of at most about 2 082 000
# bytes, less than the scanner's image block (269 colour lines, 2 091 744 bytes), so the
# scanner here cuts every image block to 128 lines.
block=$((128 * 2592 * 3))
cut_blocks() {
  printf 'device serial=RM305XT-0001\nfault block n=1 times=1000000 bytes=%d\n' $block >"$scenario"
}
cut_blocks
pages="$tmp/pages"
rm -rf "$pages"
out=$("$run" "$bin/kqscan.exe" --simplex --pages 1 --out "$(winpath "$pages")" 2>&1)
scanned=$?
largest=$(grep -ao 'dwAddr=[0-9]*, nBytes=[0-9]*' "$log" | sed 's/.*nBytes=//' | sort -n | tail -1)
[ "$largest" = "$block" ] ||
  fail "the service's scanner did not cut its blocks (largest image read: ${largest:-none})"
[ $scanned = 0 ] || fail "scan through the service failed: $out"
page="$pages/page-001-front.ppm"
[ "$(head -c 17 "$page" 2>/dev/null | tr '\n' ' ')" = "P6 2480 3508 255 " ] ||
  fail "no A4 colour page from the scan through the service: $out"
[ "$(stat -c %s "$page")" = $((17 + 2480 * 3508 * 3)) ] || fail "the page is cut short"
[ ! -s "$NVUSB_SIM_LOG" ] || fail "the scan loaded the access library itself"
default_scenario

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
out=$("$run" "$bin/Pocketra_Service.exe" -INSTALL 2>&1) || fail "second -install: $out"
echo "$out" | grep -q "^Pocketra_Service: service Pocketra installed and started" ||
  fail "-install on Windows XP did not say it started the service: $out"
"$run" reg delete "$appkey" /f >/dev/null
[ "$("$run" sc query Pocketra | tr -d '\r' | grep -c SERVICE_NAME)" = 1 ] || fail "not one service"
wait_state RUNNING || fail "-install on Windows XP did not start the service"
"$run" reg query "$runkey" /v Pocketra | tr -d '\r' |
  grep -q 'REG_SZ *"Z:.*Pocketra_Service.exe"$' || fail "no quoted Run value"

out=$("$run" "$bin/Pocketra_Service.exe" -uninstall 2>&1) || fail "-uninstall: $out"
echo "$out" | grep -q "^Pocketra_Service: service Pocketra stopped and removed" ||
  fail "-uninstall did not say what it did: $out"
for _ in $(seq 1 120); do [ -z "$(state)" ] && break; sleep 0.5; done
[ -z "$(state)" ] || fail "service still registered"
out=$("$run" "$bin/Pocketra_Service.exe" -uninstall 2>&1) || fail "second -uninstall: $out"
echo "$out" | grep -q "^Pocketra_Service: service Pocketra was not installed" ||
  fail "-uninstall without a service did not say so: $out"
! has_run_value || fail "-uninstall left the Run value"
out=$("$run" "$bin/kqhost.exe" 2>&1) || fail "host without the service failed: $out"
echo "$out" | grep -q "GetDeviceList: 1 device(s)" || fail "no device in direct mode"
echo "$out" | grep -q "^USB access: NvUSBScan.dll, loaded into this program" ||
  fail "the host did not say it loaded the access library itself"
[ -s "$NVUSB_SIM_LOG" ] || fail "direct mode did not load the access library"
# The page that came through the service is the one the host reads in-process.
cut_blocks
rm -rf "$tmp/pages-direct"
out=$(NVUSB_SIM_SCENARIO=$(winpath "$scenario") "$run" "$bin/kqscan.exe" --simplex --pages 1 \
      --out "$(winpath "$tmp/pages-direct")" 2>&1) || fail "scan in direct mode failed: $out"
cmp -s "$page" "$tmp/pages-direct/page-001-front.ppm" ||
  fail "the page read through the service differs from the one read in-process"
echo "broker service end to end: ok"
