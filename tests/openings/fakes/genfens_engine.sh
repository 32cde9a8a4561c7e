#!/bin/sh
# A small engine for the genfens tests; the first argument picks its answer,
# the second (where a mode needs it) is a scratch file. Like a real engine it
# reads what it is sent (the request and "quit") before it answers.
mode=$1
scratch=$2
fen="rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"
if [ "$mode" = silent ]; then
  if [ -n "$scratch" ]; then echo $$ > "$scratch"; fi
  exec sleep 120
fi
IFS= read -r request
IFS= read -r next
case $mode in
  few)
    # Three positions, whatever was asked for, then exit.
    for i in 1 2 3; do echo "info string genfens $fen"; done ;;
  none) ;;
  bad-fen) echo "info string genfens not a position" ;;
  record)
    printf '%s\n%s\n' "$request" "$next" > "$scratch"
    echo "info string genfens $fen" ;;
  noisy)
    echo "info string genfens"
    echo "info depth 1"
    echo "   info string genfens   $fen   "
    echo "info string genfens $fen" ;;
  many)
    # Ten more than asked for.
    count=$(echo "$request" | cut -d ' ' -f 2)
    i=0
    while [ $i -lt $((count + 10)) ]; do echo "info string genfens $fen"; i=$((i + 1)); done ;;
esac
