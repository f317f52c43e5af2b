#!/usr/bin/env bash
# What kqscan tells a person: the status pair with the driver's text, an empty feeder before the
# sheets asked for, the limits in --help, the scanners of a two-device scenario and the choice
# among them, the wait for a warming lamp (or one switched on) and a lamp poll that fails. Each case: a scenario, the arguments, the exit code and a line the output holds. Then the
# order of the lines of a failed scan written into a file.
#   kqscan_messages_test.sh KQSCAN
set -uo pipefail
kqscan=$1
tmp=${KQ_TEST_TMP:-$(mktemp -d)}
jam3='device\n  fault status op=0x1B n=3 key=3 asc=0x80 ascq=0x01\n'
multifeed='device\n  fault status op=0x28 type=0 n=2 key=3 asc=0x80 ascq=0x05\n'
cover='device\n  fault status op=0x1B n=1 key=2 asc=0x80 ascq=0x02\n'
two='device serial=SN-A\ndevice serial=SN-B\n  sheets 1\n'
warming='device\n  lamp warming\n  lamp-warmup 3\n'
lamp_off='device\n  lamp off\n  lamp-warmup 2\n'
poll_fails='device\n  lamp warming\n  lamp-warmup 5\n  fault status op=0x28 type=0xA0 n=2 key=4 asc=0x44 ascq=0x02\n'
waiting='SetScanParameter: status 164 / -2000 (the lamp is warming up), waiting up to 60 s'
cases=(
  # name|scenario|arguments|exit|a line of the output
  "jam|$jam3|--simplex|1|kqscan: sheet 3 front: ReadScanEx2 failed: status 103 / 2013 (Paper Jam)"
  "multifeed|$multifeed|--simplex|1|status 187 / 3101 (Multiple feed)"
  "cover|$cover|--simplex|1|status 104 / 2014 (ADF Cover Open)"
  "empty|device\n  sheets 0\n|--simplex|1|StartScan failed: status 105 / 2015 (No paper in ADF)"
  "ran empty||--simplex --pages 5|0|the feeder ran empty after 3 sheet(s) of the 5 asked for"
  "help||--help|0|--pages N                  sheets to feed, 1 to 127"
  "list|$two|--list|0|2  usb:0x3A53:0x0305:SN-B"
  "second|$two|--simplex --device 2|0|scanner: usb:0x3A53:0x0305:SN-B"
  "no third|$two|--device 3|1|kqscan: no scanner 3: 2 found (kqscan --list)"
  "device range||--device 27|2|kqscan: --device takes 1 to 26"
  "warming|$warming|--simplex --pages 1|0|$waiting"
  "lamp off|$lamp_off|--simplex --pages 1|0|$waiting"
  "lamp poll fails|$poll_fails|--simplex|1|kqscan: SetScanParameter failed: status 5 / 3004 (RAM error)"
)
fail=0
for c in "${cases[@]}"; do
  IFS='|' read -r name scenario args want line <<<"$c"
  file=
  if [ -n "$scenario" ]; then
    file="$tmp/$name.scn"
    printf '%b' "$scenario" >"$file"
  fi
  out_dir="$tmp/out-$name"
  rm -rf "$out_dir"
  # shellcheck disable=SC2086  # the arguments split at blanks
  out=$(NVUSB_SIM_SCENARIO="$file" "$kqscan" --mode gray $args --out "$out_dir" 2>&1)
  rc=$?
  if [ "$rc" -ne "$want" ] || ! grep -qF -- "$line" <<<"$out"; then
    echo "FAILED: $name: exit $rc (want $want), output:" >&2
    echo "$out" | sed 's/^/    /' >&2
    fail=1
  fi
done
# Into a file (as into a pipe) the lines keep their order: the scanner and the scan first,
# then the failure of the first sheet.
printf '%b' 'device\n  sheets 0\n' >"$tmp/order.scn"
NVUSB_SIM_SCENARIO="$tmp/order.scn" "$kqscan" --mode gray --simplex --out "$tmp/out-order" \
  >"$tmp/order.txt" 2>&1
mapfile -t lines <"$tmp/order.txt"
if [ "${#lines[@]}" -ne 3 ] || [[ ${lines[0]} != "scanner: "* ]] ||
   [[ ${lines[1]} != "scanning front sides at 300 dpi, gray, "* ]] ||
   [ "${lines[2]}" != "kqscan: sheet 1 front: StartScan failed: status 105 / 2015 (No paper in ADF)" ]; then
  echo "FAILED: order: the lines of a failed scan out of order:" >&2
  sed 's/^/    /' "$tmp/order.txt" >&2
  fail=1
fi
# The second scanner's single sheet, not the first one's three.
if [ ! -f "$tmp/out-second/page-001-front.pgm" ] || [ -e "$tmp/out-second/page-002-front.pgm" ]; then
  echo "FAILED: second: not the second scanner's one sheet" >&2
  fail=1
fi
# After the lamp's wait the sheet is scanned.
for name in warming "lamp off"; do
  if [ ! -f "$tmp/out-$name/page-001-front.pgm" ]; then
    echo "FAILED: $name: no page after the lamp's wait" >&2
    fail=1
  fi
done
exit $fail
