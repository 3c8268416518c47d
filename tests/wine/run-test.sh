#!/bin/sh
# Runs a Qt Test program under Wine: run-test.sh WINE PROGRAM [ARGUMENTS...]. Under Wine the report
# written into a pipe gets lost, so QtTest writes it into a file beside the program, printed after.
#
# A test program that served HTTP from threads of its own can hang after its report, in the mingw
# run time's teardown (libstdc++ deleting its thread key waits on winpthread's key lock, left
# inconsistent by threads that ended at the same time). The program's work is done by then: once the
# report is complete and the program has not ended 20 seconds later, it is ended here and the report's
# own count of failures decides.
wine="$1"
program="$2"
shift 2
report="${program%.exe}.report.txt"
rm -f "$report"
"$wine" "$program" -o "Z:$report,txt" "$@" &
pid=$!
finished=""
while kill -0 "$pid" 2>/dev/null; do
  if [ -z "$finished" ] && grep -q '^\*\*\*\*\*\*\*\*\* Finished testing of' "$report" 2>/dev/null; then
    finished=$(date +%s)
  fi
  if [ -n "$finished" ] && [ $(($(date +%s) - finished)) -ge 20 ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "NOTE: $(basename "$program") did not end after its report (mingw run-time teardown); ended by the runner" >>"$report"
    tr -d '\r' <"$report"
    failed=$(sed -n 's/^Totals: [0-9]* passed, \([0-9]*\) failed.*/\1/p' "$report" | tr -d '\r')
    [ "${failed:-1}" = 0 ]
    exit $?
  fi
  sleep 0.5
done
wait "$pid"
status=$?
[ -f "$report" ] && tr -d '\r' <"$report"
exit $status
