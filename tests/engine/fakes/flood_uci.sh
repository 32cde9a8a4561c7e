#!/bin/sh
# A UCI engine that floods: it answers the handshake and "isready", and from its
# first "go" on prints "info" lines faster than anyone reads them, never reads
# again (so it ignores "stop" and "quit") and never moves. Without arguments it
# prints without a pause; with LINES SECONDS it prints bursts of LINES lines
# (as fast as the pipe takes them) with a pause of SECONDS after each.
info="info depth 12 seldepth 20 nodes 123456 score cp 31 time 40 pv e2e4 e7e5 g1f3"
while read -r line; do
  case $line in
    uci) echo "id name Flood"; echo uciok ;;
    isready) echo readyok ;;
    go*)
      if [ $# -ge 2 ]; then
        while :; do yes "$info" | head -n "$1"; sleep "$2"; done
      fi
      exec yes "$info" ;;
  esac
done
