// Reading one line of `events.jsonl` back into a `LoggedEvent`.
//
// The line's object is taken apart into the envelope ("seq", "t_ms",
// "wall_ms", read straight from the text), the tag ("type", by text or index)
// and the variant's body, which is buffered and read with the strict record
// rules of core/base/json_record.h. The first failure rejects the whole line
// with one text ending in " at line {} column {}" (format and failure order:
// doc/event-log.md). Replay decides what a failed line means for the run.
//
// Stateless: lines may be read on any thread, several at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/base/json_record.h"
#include "core/base/result.h"
#include "core/events/event.h"

namespace thandrosil {

// One line without its line end; leading and trailing JSON white space allowed.
// Fails with a log error whose text is the reader's message.
Result<LoggedEvent> read_logged_event(std::string_view line);

// The tag step over a line's kept pairs: the variant index (0 to 17) and the
// position of the tag among the pairs (which the variant's body leaves out).
struct EventTag {
  std::size_t index;
  std::size_t member;
};
TextResult<EventTag> read_event_tag(const json::Object& members);

// The variant reader that the index selects, over the pairs the tag step left:
// the kind's key table (core/events/event_fields.h). Requires: index < kEventKinds.
TextResult<Event> read_event_body(std::size_t index, const json::Object& members, std::size_t tag_member);

// The nested reader of "opening" ("struct OpeningInfo", 4 elements).
TextResult<OpeningInfo> read_opening_info(const json::Value& value);

}  // namespace thandrosil
