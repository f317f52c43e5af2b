#!/bin/sh
# Runs exit_fork_host mode 3 (InitializeDriver, fork a child that _exits, fork a child that
# exits, TerminateDriver) N times with BUFFERED_LOG=1 and counts runs whose log lacks the
# parent's "<= TerminateDriver ret = 1".
#   gcc -fsanitize=address,undefined -Idriver/include attack/exit_fork_host.c -o /tmp/efh -ldl -lpthread
#   sh attack/fork_log_loop.sh build/linux-asan/bin /tmp/efh 40
bin=$1; host=$2; n=${3:-40}; dir=$(mktemp -d); ok=0; bad=0
printf 'SAVEPATH="%s/log/"\nDEBUGLEVEL=1\nBUFFERED_LOG=1\n' "$dir" > "$dir/conf"
for i in $(seq 1 "$n"); do
  rm -rf "$dir/log"; mkdir -p "$dir/log"
  (cd "$bin" && PERIVANE_TWAIN_SETTINGS="$dir/conf" KQDRV_LOCK_DIR="$dir/locks" LD_LIBRARY_PATH=. \
     ASAN_OPTIONS=detect_leaks=0 timeout 60 "$host" 3 >/dev/null 2>&1)
  if grep -q "<= TerminateDriver ret = 1" "$dir/log/KQDrv.txt"; then ok=$((ok+1)); else bad=$((bad+1)); fi
done
echo "ok=$ok lost=$bad"
