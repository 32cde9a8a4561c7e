# Writes OUTPUT, the spectator page as served: PAGE (gui/ui/broadcast.html)
# with its one line <script src="spectator.js"></script> replaced by the
# bundle SCRIPT inlined in a <script> element, so that the page stays one
# self-contained file that asks its server for nothing but the feed. The
# page is sent with CR LF line ends throughout: file(READ) hands both files
# over with bare line feeds, and every line end is written as CR LF (one
# inside a template literal of the script still reads as a line feed).
file(READ "${PAGE}" page)
file(READ "${SCRIPT}" script)
set(marker "<script src=\"spectator.js\"></script>")
string(FIND "${page}" "${marker}" first)
string(FIND "${page}" "${marker}" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
  message(FATAL_ERROR "${PAGE} must hold the line ${marker} exactly once")
endif()
# The script ends where the first "</script" stands, whatever quotes it is in.
string(TOLOWER "${script}" lowered)
string(FIND "${lowered}" "</script" closing)
if(NOT closing EQUAL -1)
  message(FATAL_ERROR "${SCRIPT} holds \"</script\" at byte ${closing}: it cannot be inlined")
endif()
string(REGEX REPLACE "\n+$" "" script "${script}")
string(REPLACE "${marker}" "<script>\n${script}\n</script>" page "${page}")
string(REPLACE "\r\n" "\n" page "${page}")
string(REPLACE "\n" "\r\n" page "${page}")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
