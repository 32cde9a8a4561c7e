#!/bin/sh
# A small UCI engine for the compliance tests. The first argument names the one
# thing it does wrong ("good" does nothing wrong); the second, where a mode
# needs it, is a scratch file. With the argument "bench" anywhere it runs its
# command-line benchmark instead of the dialogue.
mode=$1
scratch=$2
bench=
for arg in "$@"; do
  if [ "$arg" = bench ]; then bench=1; fi
done

if [ -n "$bench" ]; then
  case $mode in
    bench-slow)
      # Runs past any deadline; the sleeping child only dies with the group.
      sleep 120 &
      echo $! > "$scratch"
      wait
      exit 0 ;;
    bench-big) yes 0123456789 | head -c 100000; exit 0 ;;
    bench-fail) echo "bench failed" >&2; exit 3 ;;
    bench-orphan)
      # Exits at once but leaves a child holding both output pipes.
      sleep 120 &
      echo $! > "$scratch"
      echo "Total: 10 nodes, 5 nps"
      exit 0 ;;
    bench-input) cat > /dev/null; echo "1 nodes"; exit 0 ;;
    bench-quiet) exit 0 ;;
    bench-signal) kill -KILL $$ ;;
    *) echo "Total: 12_345 nodes, 6,789 nps"; exit 0 ;;
  esac
fi

# Takes in what it is sent and never answers a word.
if [ "$mode" = silent ]; then
  while IFS= read -r line; do :; done
  exit 0
fi

readies=0
while IFS= read -r line; do
  case $line in
    uci)
      if [ "$mode" = exit-early ]; then
        # What it declared before it died stays in the report.
        echo "id name Early Engine"
        echo "option name Threads type spin default 1 min 1 max 64"
        exit 0
      fi
      if [ "$mode" != no-identity ]; then
        echo "id name Fake Engine"
        if [ "$mode" != no-author ]; then echo "id author Test Author"; fi
      fi
      echo "option name Hash type spin default 16 min 1 max 1024"
      if [ "$mode" = duplicate-options ]; then echo "option name hash type spin default 1 min 1 max 8"; fi
      if [ "$mode" = malformed-option ]; then echo "option name type spin default 1"; fi
      if [ "$mode" = noise ]; then echo "info string hello"; fi
      echo uciok ;;
    isready)
      readies=$((readies + 1))
      # Closes its input before it answers, so every later write fails.
      if [ "$mode" = close-input ]; then exec 0<&-; fi
      # late-ready answers the first "isready" only once the next barrier has
      # begun, and never the second; slow-ready answers the second as well.
      case $mode in
        deaf-ready | late-ready) ;;
        slow-ready) if [ "$readies" -gt 1 ]; then echo readyok; fi ;;
        *) echo readyok ;;
      esac ;;
    ucinewgame)
      case $mode in late-ready | slow-ready) echo readyok ;; esac ;;
    "go depth"*)
      case $mode in
        deaf-search) ;;
        illegal-bestmove) echo "bestmove e2e5" ;;
        malformed-bestmove) echo "bestmove " ;;
        *) echo "info depth 1 score cp 20 pv e2e4"; echo "bestmove e2e4" ;;
      esac ;;
    "go infinite")
      if [ "$mode" = eager-infinite ]; then echo "bestmove e2e4"; fi
      if [ "$mode" = mute-on-infinite ]; then exec >&-; fi ;;
    stop) if [ "$mode" != eager-infinite ] && [ "$mode" != deaf-stop ]; then echo "bestmove d2d4"; fi ;;
    quit) if [ "$mode" != ignore-quit ]; then exit 0; fi ;;
  esac
done
