#!/bin/bash
# Starts the program (argument: its binary) on a hostile history made by make_hostile_history.py,
# sends SIGTERM as soon as it says it runs, and prints how long start-up and quitting took and
# its peak memory. Needs DISPLAY (Xvfb) and util-linux's script for a terminal.
#   python3 make_hostile_history.py /tmp/kelvaro-hostile/xdg && ./start_and_quit.sh build/src/shell/kelvaro
bin=$(realpath "$1")
rm -rf ${WORK:-/tmp/kelvaro-hostile}/cfg ${WORK:-/tmp/kelvaro-hostile}/run; mkdir -p ${WORK:-/tmp/kelvaro-hostile}/cfg ${WORK:-/tmp/kelvaro-hostile}/run; chmod 700 ${WORK:-/tmp/kelvaro-hostile}/run
export XDG_DATA_HOME=${WORK:-/tmp/kelvaro-hostile}/xdg XDG_CONFIG_HOME=${WORK:-/tmp/kelvaro-hostile}/cfg XDG_RUNTIME_DIR=${WORK:-/tmp/kelvaro-hostile}/run
t0=$(date +%s.%N)
script -qfec "$bin" /dev/null > ${WORK:-/tmp/kelvaro-hostile}/out.txt 2>&1 &
spid=$!
while ! grep -q "霁图\|Kelvaro\|热键\|运行" ${WORK:-/tmp/kelvaro-hostile}/out.txt 2>/dev/null; do sleep 0.05; if ! kill -0 $spid 2>/dev/null; then echo died; cat ${WORK:-/tmp/kelvaro-hostile}/out.txt; exit 1; fi; done
t1=$(date +%s.%N)
pid=$(pgrep -P $(pgrep -P $spid | head -1) 2>/dev/null | head -1); [ -z "$pid" ] && pid=$(pgrep -n -f "^$bin")
kill -TERM $pid
t2=$(date +%s.%N)
peak=0
while kill -0 $pid 2>/dev/null; do p=$(awk '/VmHWM/{print $2}' /proc/$pid/status 2>/dev/null); [ -n "$p" ] && peak=$p; sleep 0.05; done
t3=$(date +%s.%N)
echo "start to running: $(echo "$t1 - $t0" | bc) s; SIGTERM to exit: $(echo "$t3 - $t2" | bc) s; peak ${peak} kB"
head -c 600 ${WORK:-/tmp/kelvaro-hostile}/out.txt
