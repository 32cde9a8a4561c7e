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
  std::uint64_t index = 0;  // zero-based position of the entry in the list its source produced
  std::string source;       // file name, "genfens:{engine}", or "{kind}:{white}/{black}"
  std::optional<std::string> fen;       // start position, for position entries
  std::optional<std::string> san_line;  // the moves in SAN separated by single spaces, for move lines

  friend bool operator==(const OpeningInfo&, const OpeningInfo&) = default;
};

}  // namespace thandrosil
