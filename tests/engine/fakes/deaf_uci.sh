#!/bin/sh
# A UCI engine that stops listening once it is ready: it answers the handshake,
# and at its first "isready" it either closes its input and lingers without
# a word ("close", the default) or exits ("exit"), answering "readyok" just
# before, so the program takes it as started.
while read -r line; do
  case $line in
    uci) echo "id name Deaf"; echo uciok ;;
    isready)
      if [ "${1:-close}" = exit ]; then echo readyok; exit 0; fi
      exec 0<&-
      echo readyok
      exec sleep 600 ;;
  esac
done
