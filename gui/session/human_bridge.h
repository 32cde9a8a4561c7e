// The session's side of an over-the-board Swiss tournament that an arbiter
// directs from the desk: bringing the human tournament into the session,
// passing the desk's requests to the model (core/pairing/human.h) and keeping
// the session state's view of it current, and finishing it.
//
// The model decides pairings, results, standings, tie-breaks and the TRF
// text, and logs its own durable events on the run's bus; the bridge thread
// (`kHumanBridgeThread`) applies them to the session state and forwards them
// to the interface. After each desk operation the model's own view (round,
// standings with tie-breaks, games played) replaces the intake's provisional
// one, and the intake skips the records that view already holds.
//
// A human run fills the human tournament, human log and human directory lock
// slots and the event-bus slot; it leaves the control slot empty, so operator
// actions of an engine run find nothing to steer.
//
// Threads: desk operations run on the command's thread. Locks nest in one
// order only: the human tournament slot, then, one at a time, the session
// state, the event-bus slot, the human log slot and the human directory lock
// slot. The model emits while the human tournament slot is held, so each
// operation returns after its records are synced to disk. The bridge takes
// only the state lock. A poisoned slot is fatal with its text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/desk/human.h"
#include "core/events/run_dir.h"
#include "core/events/store.h"
#include "core/records/human_records.h"
#include "gui/session/emitter.h"
#include "gui/session/records.h"
#include "gui/session/run_health.h"
#include "gui/session/state.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Texts

// The answer of every desk operation while no human tournament is open.
inline constexpr std::string_view kNoHumanRun = "no human tournament is running";

// ---------------------------------------------------------------------------
// Starting and ending

// The hand-over from `start_run` once the run folder is claimed, locked and
// prepared and config.toml is written: probes the external pairing program
// when the backend is "bbp-pairings", builds the model from `config` (mode
// "human"), starts the bridge, attaches the event store, shows the new run
// in the state and starts the model (its start and player records go to the
// log). Answers the run folder as text. Errors, each one text: the probe's
// and the model's as "config error: {}", a thread's, the event store's.
// A failed start clears `running`, releases `lock` and leaves the slots alone.
TextResult<std::string> start_human_run(const Session& session, std::shared_ptr<Emitter> app, TournamentConfig config,
                                        const std::filesystem::path& run_folder, std::vector<ArtifactPath> artifacts,
                                        std::vector<std::string> notes, OutputLock lock, StartHooks hooks = {});

// Finishes the open human tournament once its last declared round is
// complete: the model logs "tournament_finished", the state shows the end
// (not running, finished, stop cause "completed", the timing closed), the
// bus is closed, the log writer waited for and the folder lock released;
// then `app` hears `kRunFinishedName`, as at the end of an engine run.
// Errors: `kNoHumanRun`; the model's refusals as "config error: {}".
TextResult<void> finish_human_run(const Session& session, const std::shared_ptr<Emitter>& app);

// ---------------------------------------------------------------------------
// Desk operations (each: `kNoHumanRun`, or the model's refusal as its text;
// a refusal changes nothing in the state)

// Pairs the next round; answers its view (not yet published).
TextResult<HumanRoundView> generate_next_round(const Session& session);

// Publishes the current round; answers its view.
TextResult<HumanRoundView> publish_open_round(const Session& session);

// Enters or corrects a board's result of the published round; answers the
// view of the result's round. A correction needs a reason that is not blank.
TextResult<HumanRoundView> record_board_result(const Session& session, std::uint32_t board, HumanResultKind result,
                                               bool reversed_colors, std::optional<std::string> reason);

// Changes a player's availability between complete rounds.
TextResult<void> set_player_availability(const Session& session, std::string_view player_id, Availability availability);

// Writes the tournament's TRF text as it stands to `destination` (used
// unchanged; replaced whole by `platform::replace_file`, so a failed write
// leaves the file as it was, or absent). With no open tournament, the text of the
// human run the state shows (finished, or opened from its folder) is rebuilt
// from that folder's log. Errors: `kNoHumanRun` (no human run on show);
// reading or rebuilding the log, as the open's texts; "writing {}: {}" (the
// destination as given, the system's text).
TextResult<void> export_trf_file(const Session& session, std::string_view destination);

// Puts the model's view into the state: its current round (none before the
// first), its standings, the games played between two players, and the last
// durable record, which the intake then leaves alone.
void refresh_human_view(const SessionSlot<SessionState>& state, const HumanTournament& model);

// ---------------------------------------------------------------------------
// Shared with the resume of a human tournament

// Starts the bridge on the model's bus and attaches the run folder's event
// store to it (with a control handle of its own), giving the model the
// store's health. Errors: a thread's text; the store's as its display text.
TextResult<EventStore> connect_human_run(const Session& session, std::shared_ptr<Emitter> app, HumanTournament& model,
                                         const std::filesystem::path& run_folder, StartHooks hooks);

// Puts an open human run into the session's slots, one at a time: the bus,
// the model, the store (an earlier one is let go without waiting) and the
// folder lock (an earlier one released first); the control slot is emptied.
void install_human_run(const Session& session, HumanTournament model, EventStore store, OutputLock lock);

// Ends what `connect_human_run` began for a run that does not go on: closes
// the bus (the bridge ends, the writer drains and ends) and waits for the writer.
void disconnect_human_run(EventBus& bus, std::optional<EventStore>& store);

}  // namespace thandrosil
