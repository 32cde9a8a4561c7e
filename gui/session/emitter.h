// The session's way out to the interface: the named events it sends to every
// window. The desktop shell implements it (marshalled to its main loop); tests
// record what it receives.
//
// Threads: the session's bridge threads ("gui-bridge", "gui-human-bridge") and
// its run thread ("gui-tournament") emit; an implementation must accept calls
// from several threads at once.
#pragma once

#include <string_view>

namespace thandrosil {

// Every logged event of the open run, after the session state has applied it;
// the payload is the record's JSON line.
inline constexpr std::string_view kRunEventName = "thandrosil://event";
// The run is over and the session state shows its end; no payload.
inline constexpr std::string_view kRunFinishedName = "thandrosil://finished";

class Emitter {
 public:
  virtual ~Emitter();

  // Sends one event to every window. `json_payload` is one JSON value, or empty
  // for none (the interface receives null). Never fails: a window that cannot
  // take the event misses it.
  virtual void emit(std::string_view name, std::string_view json_payload) = 0;
};

}  // namespace thandrosil
