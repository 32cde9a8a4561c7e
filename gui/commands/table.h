// The command table and its dispatcher: the one list of the commands the
// interface calls, each row a name, a route and a body, used by every
// transport (the window, the loopback bridge).
//
// A call is a name, an argument payload and a reply. The name is matched byte
// for byte; an unknown one is not handled and the transport rejects it with
// "Command {} not found". A known one always gets exactly one reply: a
// synchronous row is answered on the calling thread before `dispatch`
// returns; a task row runs on the task pool; a task+pool row reads its
// arguments on the task pool and runs its job on the blocking pool. The reply
// is the answer's compact JSON text ("null" for a body without a value) or
// one error text, which reaches the interface unchanged.
//
// Threads: `dispatch` may be called from any thread; the transports call it
// from the thread that delivers calls (the window's main thread).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.h"
#include "gui/commands/args.h"
#include "gui/commands/managed.h"
#include "gui/commands/pools.h"

namespace thandrosil::commands {

// ---------------------------------------------------------------------------
// Types

// An answer: the JSON text, or the error text.
using Answer = TextResult<std::string>;
// Takes the one answer of a call; called once, on whichever thread answers.
using Reply = std::function<void(Answer)>;

enum class Route { Sync, Task, TaskPool };

// A blocking job: the main work of a task+pool row, run on the blocking pool.
using BlockingJob = std::function<Answer()>;

// What a row's body gives: the answer, or (task+pool rows) the job that will
// make it.
using BodyResult = std::variant<Answer, BlockingJob>;

// A body receives the managed state and the call's arguments.
using CommandBody = BodyResult (*)(ManagedState& state, const ArgumentReader& args);

struct CommandRow {
  std::string_view name;
  Route route;
  CommandBody body;
};

// ---------------------------------------------------------------------------
// Operations

// Every row, in table order.
std::span<const CommandRow> command_table();

// The row of `name` (exact, case-sensitive), or nullptr.
const CommandRow* find_command(std::string_view name);

// "Command {} not found": a transport's rejection of an unknown name.
std::string unknown_command_text(std::string_view name);

// The description of a blocking job that ended with an exception: "blocking
// job failed: {}".
std::string failed_job_text(std::string_view what);

class Dispatcher {
 public:
  // Shares `state`; starts the pools.
  Dispatcher(ManagedState state, std::size_t task_threads = 4, std::size_t blocking_threads = 4);
  // Waits for every task and job already started.
  ~Dispatcher();

  // Runs the named command with `payload`; false (and no reply) for a name
  // that is not in the table.
  bool dispatch(std::string_view name, CallPayload payload, Reply reply);

  ManagedState& state() { return *state_; }

 private:
  std::shared_ptr<ManagedState> state_;
  CommandPools pools_;  // last: its threads end before the state goes
};

}  // namespace thandrosil::commands
