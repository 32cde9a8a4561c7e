// The part of an opening that is reported: in events ("opening" of
// "game_started"), game records and PGN output.
//
// A plain value; its JSON form is written and read by the event log
// (core/events/event.h, core/events/reader.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace thandrosil {

struct OpeningInfo {
  std::uint64_t index = 0;              // zero-based position of the entry in the list its source produced
  std::string source;                   // file name, "genfens:{engine}", or "{kind}:{white}/{black}"
  std::optional<std::string> fen;       // start position, for position entries
  std::optional<std::string> san_line;  // the moves in SAN separated by single spaces, for move lines

  friend bool operator==(const OpeningInfo&, const OpeningInfo&) = default;
};

// Whether the record names an opening. Every opening a suite yields has a
// source; the empty opening entry that serves a run without a suite has none,
// and a game played from it carries no opening. Logs written before such games
// left their opening out hold it as {"index":0,"source":""}: readers take that
// record as no opening too.
inline bool names_an_opening(const OpeningInfo& info) { return !info.source.empty(); }

}  // namespace thandrosil
