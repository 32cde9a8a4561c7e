/*
 * Maps each command name to a body function and runs it with its arguments and the shared
 * application state. Bodies read arguments through THANDROSIL_READ, call the session, broadcast,
 * share or lifecycle code, and turn the outcome into JSON text or an error text.
 * Dispatcher::dispatch looks the name up in kTable and either runs the body on the caller's thread
 * or posts it to the task pool. A posted body may return a BlockingJob instead of an answer, which
 * then moves on to the blocking pool. The reply callback goes along with the work and receives the
 * final answer.
 */
#include "gui/commands/table.h"

#include <array>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/config/config_json.h"
#include "core/config/config_text.h"
#include "core/engine/compliance.h"
#include "core/engine/probe.h"
#include "core/events/comparison.h"
#include "core/platform/files.h"
#include "gui/broadcast/server.h"
#include "gui/commands/answers.h"
#include "gui/commands/config_files.h"
#include "gui/internet/share.h"
#include "gui/lifecycle/history.h"
#include "gui/lifecycle/setups.h"
#include "gui/records/conventions.h"
#include "gui/records/core_records.h"
#include "gui/records/reports.h"
#include "gui/records/session_records.h"
#include "gui/records/shell.h"
#include "gui/session/actions.h"
#include "gui/session/games.h"
#include "gui/session/human_bridge.h"
#include "gui/session/open.h"
#include "gui/session/results_csv.h"
#include "gui/session/resume.h"
#include "gui/session/run_files.h"
#include "gui/session/snapshot.h"
#include "gui/session/start.h"

namespace thandrosil::commands {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Answers

template <InterfaceRecord T>
Answer record_answer(const T& record) {
  // The record's writer can itself fail, and its error then becomes the command's answer.
  return to_json(record);
}

// This is the JSON literal null, the success answer of commands that have no data to return.
Answer null_answer() { return std::string("null"); }

// Takes the result of a call that can fail: an error becomes the answer's error text, and a value
// goes on to the overload above for plain records.
template <typename T>
Answer record_answer(const TextResult<T>& result) {
  if (!result) return fail_text(result.error());
  return record_answer(*result);
}

// Keeps only success or failure: success becomes the JSON null, while an error passes its text
// through.
Answer null_answer(const TextResult<>& result) {
  if (!result) return fail_text(result.error());
  return null_answer();
}

// A list of records as one JSON array, each element by its own writer.
template <InterfaceRecord T>
Answer list_answer(const std::vector<T>& records) {
  // The array is built in one string: no records give "[]", and two records a and b give "[a,b]".
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The comma goes before each element except the first, so none is left before the closing
    // bracket.
    if (i > 0) out += ',';
    // The writer appends straight to `out`. When one record fails, the partly built array is
    // dropped and the whole command answers with that error, so a truncated list is not sent.
    if (TextResult<> written = write_json(out, records[i]); !written) return fail_text(std::move(written.error()));
  }
  out += ']';
  return out;
}

// Reads one argument or state into `name`, or ends the body with its error.
#define THANDROSIL_READ(name, expr)                                           \
  auto name##_read = (expr);                                                  \
  if (!name##_read) return Answer(fail_text(std::move(name##_read.error()))); \
  auto name = std::move(*name##_read)

// A managed object the command needs; its absence is the dispatcher's error
// under the state's parameter name.
template <typename T>
TextResult<T*> managed(const std::shared_ptr<T>& object, std::string_view parameter, const ArgumentReader& args) {
  // The error names the parameter and the command, so a caller can tell which object was absent.
  if (!object) return fail_text(argument_error(parameter, args.command(), "state not managed"));
  // The raw pointer does not own the object; the shared_ptr in ManagedState keeps it alive. Work
  // that outlives the body must capture the shared_ptr instead, as start_internet_broadcast_body
  // does.
  return object.get();
}

// The one-time line of the first valid snapshot call.
void note_backend_connected() {
  static std::once_flag once;
  // Snapshot calls may repeat many times, and call_once lets the line be written once per process
  // even if several threads arrive together.
  std::call_once(once, [] { platform::write_standard_error("ui: connected to backend\n"); });
}

// ---------------------------------------------------------------------------
// Run steering (sync)

BodyResult stop_body(ManagedState& s, const ArgumentReader&) { return null_answer(stop_run(s.session)); }

// Takes no arguments, so the reader stays unnamed and whatever the payload holds is not looked at.
BodyResult pause_body(ManagedState& s, const ArgumentReader&) { return null_answer(pause_run(s.session)); }

// Undoes a pause of the run in the current session. Despite the similar name, this is separate
// from resume_tournament_body, which calls resume_run on a recorded folder.
BodyResult resume_body(ManagedState& s, const ArgumentReader&) { return null_answer(unpause_run(s.session)); }

// Answers from a cached JSON text when the session has not changed since the stamp. The stamp and
// the text form a pair: the stamp must describe the state that the text was written from.
BodyResult snapshot_body(ManagedState& s, const ArgumentReader& a) {
  // The macro declares two locals, here `selected_read` and `selected`, and may return from the
  // body. It therefore needs its own statement position, not an unbraced `if`, and a name can be
  // read only once per scope. Reads run in written order, so with several bad arguments the first
  // one read supplies the error.
  THANDROSIL_READ(selected, a.optional_u64("selectedGame"));
  // Comes after the argument read, so a call with a malformed selectedGame does not print the
  // line.
  note_backend_connected();
  SnapshotAnswer& answer = *s.snapshot_answer;
  // Held from the stamp check until the text is copied into the return value. Without it, another
  // call could replace the text between the two, or pair its stamp with this call's text.
  std::lock_guard lock(answer.mutex);
  // The stamp is passed along for comparison, and an empty result means the cached text still
  // holds.
  std::optional<StatusSnapshot> fresh = take_snapshot_unless_unchanged(s.session, selected, answer.stamp);
  if (fresh) {
    Answer json = to_json(*fresh);
    if (!json) {
      // Without the reset, the next call could find the state unchanged and answer with the older
      // text still in `answer.json`. An empty stamp leaves nothing to match.
      answer.stamp.reset();  // a failed record is never answered again
      return json;
    }
    answer.json = std::move(*json);
  }
  // Copies the cached text, since later calls may need it again; the lock is released only after
  // the copy is made.
  return Answer(answer.json);
}

BodyResult app_info_body(ManagedState&, const ArgumentReader&) { return record_answer(build_app_info()); }

BodyResult void_game_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(game, a.u64("game"));
  THANDROSIL_READ(reason, a.text("reason"));
  // Shares its session call with other overrides; VoidRequest::void_game selects the voiding form
  // and carries the reason.
  return null_answer(void_or_override_game(s.session, game, VoidRequest::void_game(std::move(reason))));
}

// ---------------------------------------------------------------------------
// Setup screen (sync)

BodyResult demo_setup_body(ManagedState&, const ArgumentReader&) { return record_answer(demo_match_config()); }

BodyResult reveal_path_body(ManagedState&, const ArgumentReader& a) {
  THANDROSIL_READ(path, a.text("path"));
  return null_answer(reveal_in_file_manager(path));
}

BodyResult load_config_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(path, a.text("path"));
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  // Both the path and the store have been checked by now, so a missing store is reported before
  // the file is touched.
  auto loaded = load_config_file(path, *store);
  if (!loaded) return Answer(fail_text(std::move(loaded.error())));
  // The loaded text becomes the answer as it is, with no record writer in between.
  return Answer(std::move(*loaded));
}

BodyResult save_config_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(path, a.text("path"));
  THANDROSIL_READ(cfg, a.value("cfg"));
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  // The configuration is passed on as the raw JSON value; unlike start_tournament_body, this body
  // does not run it through read_config_value first.
  return null_answer(save_config_file(path, cfg, *store));
}

BodyResult confirm_exit_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(app, managed(s.app, "app", a));
  // Both objects are fetched before anything changes, so a missing guard leaves the application
  // running and the flag untouched.
  THANDROSIL_READ(guard, managed(s.guard, "guard", a));
  // Set before the exit request, so code that checks the flag while handling that request finds
  // the exit already confirmed.
  guard->confirmed.exchange(true);
  app->request_exit(0);
  return null_answer();
}

BodyResult launch_options_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(launch, managed(s.launch, "launch", a));
  return record_answer(*launch);
}

// ---------------------------------------------------------------------------
// The live broadcast (sync)

BodyResult start_broadcast_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(state, managed(s.broadcast, "broadcast", a));
  THANDROSIL_READ(port, a.u16("port"));
  THANDROSIL_READ(chat_enabled, a.truth("chatEnabled"));
  // The server is given the session as well as its own state, and its start result is answered as
  // a record or an error.
  return record_answer(broadcast::start_broadcast_server(*state, s.session, port, chat_enabled));
}

// The share stops before the server it forwards to; when it cannot be
// stopped, its error is the answer and the local server goes on.
BodyResult stop_broadcast_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(state, managed(s.broadcast, "broadcast", a));
  THANDROSIL_READ(share, managed(s.internet, "internet", a));
  // The early return passes the failed result through null_answer, which turns it into the error
  // text. Only a successful stop of the share reaches the server below.
  if (TextResult<> stopped = internet::stop_internet_share(*share); !stopped) return null_answer(stopped);
  return null_answer(broadcast::stop_broadcast_server(*state));
}

BodyResult stop_internet_broadcast_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(share, managed(s.internet, "internet", a));
  return null_answer(internet::stop_internet_share(*share));
}

BodyResult internet_broadcast_status_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(share, managed(s.internet, "internet", a));
  return record_answer(internet::read_internet_share_status(*share));
}

BodyResult broadcast_status_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(state, managed(s.broadcast, "broadcast", a));
  return record_answer(broadcast::read_broadcast_status(*state));
}

BodyResult broadcast_messages_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(state, managed(s.broadcast, "broadcast", a));
  // Each chat message becomes one array element; with no messages the answer is "[]", not null.
  return list_answer(broadcast::list_chat_messages(*state));
}

BodyResult send_broadcast_message_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(state, managed(s.broadcast, "broadcast", a));
  THANDROSIL_READ(author, a.text("author"));
  THANDROSIL_READ(text, a.text("text"));
  return record_answer(broadcast::post_operator_message(*state, author, text));
}

BodyResult clear_broadcast_chat_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(state, managed(s.broadcast, "broadcast", a));
  return null_answer(broadcast::clear_chat_messages(*state));
}

// ---------------------------------------------------------------------------
// The lifecycle store (sync)

BodyResult lifecycle_overview_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  return record_answer(lifecycle::scan_lifecycle_overview(*store));
}

BodyResult save_setup_draft_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  THANDROSIL_READ(config, a.value("config"));
  // The JSON value is wrapped in lifecycle::JsonValue, the form the store functions take, and
  // moved because `config` is not used again.
  return null_answer(lifecycle::put_setup_draft(*store, lifecycle::JsonValue(std::move(config))));
}

BodyResult clear_setup_draft_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  return null_answer(lifecycle::discard_setup_draft(*store));
}

BodyResult save_named_setup_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  THANDROSIL_READ(kind, a.text("kind"));
  THANDROSIL_READ(name, a.text("name"));
  THANDROSIL_READ(value, a.value("value"));
  return null_answer(lifecycle::put_named_setup(*store, kind, name, lifecycle::JsonValue(std::move(value))));
}

BodyResult delete_named_setup_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  THANDROSIL_READ(kind, a.text("kind"));
  THANDROSIL_READ(name, a.text("name"));
  return null_answer(lifecycle::remove_named_setup(*store, kind, name));
}

BodyResult set_lifecycle_preferences_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  THANDROSIL_READ(onboarding, a.optional_truth("onboardingCompleted"));
  THANDROSIL_READ(notifications, a.optional_truth("notificationsEnabled"));
  // Both settings stay optional, so the store code can tell an absent one from one sent as false.
  return null_answer(lifecycle::apply_lifecycle_preferences(*store, onboarding, notifications));
}

BodyResult notify_completion_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(app, managed(s.app, "app", a));
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  THANDROSIL_READ(title, a.text("title"));
  THANDROSIL_READ(body, a.text("body"));
  // The wrapper lets the lifecycle code send a notification without knowing the application type.
  // It captures the raw `app` pointer, so it must not be kept beyond the life of the managed
  // application.
  const lifecycle::Notifier notify = [app](std::string_view t, std::string_view b) { return app->notify(t, b); };
  return null_answer(lifecycle::notify_run_completion(*store, title, body, notify));
}

// ---------------------------------------------------------------------------
// Operator actions and the human desk (sync)

BodyResult withdraw_engine_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(engine, a.text("engine"));
  THANDROSIL_READ(reason, a.text("reason"));
  return null_answer(withdraw_run_engine(s.session, engine, reason));
}

BodyResult override_result_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(game, a.u64("game"));
  THANDROSIL_READ(result, a.text("result"));
  THANDROSIL_READ(reason, a.text("reason"));
  return null_answer(override_game_result(s.session, game, result, std::move(reason)));
}

BodyResult export_human_trf_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(path, a.text("path"));
  return null_answer(export_trf_file(s.session, path));
}

BodyResult record_human_result_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(board, a.u32("board"));
  THANDROSIL_READ(result, a.result_kind("result"));
  THANDROSIL_READ(reversed, a.optional_truth("reversedColors"));
  THANDROSIL_READ(reason, a.optional_text("reason"));
  // A missing reversedColors counts as false. A missing reason stays empty, so the session code
  // can tell it from an empty text.
  return record_answer(record_board_result(s.session, board, result, reversed.value_or(false), std::move(reason)));
}

BodyResult publish_human_round_body(ManagedState& s, const ArgumentReader&) {
  return record_answer(publish_open_round(s.session));
}

BodyResult generate_human_round_body(ManagedState& s, const ArgumentReader&) {
  return record_answer(generate_next_round(s.session));
}

BodyResult set_human_availability_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(participant, a.text("participant"));
  THANDROSIL_READ(availability, a.availability("availability"));
  return null_answer(set_player_availability(s.session, participant, availability));
}

BodyResult finish_human_tournament_body(ManagedState& s, const ArgumentReader&) {
  // Hands over the shared pointer without the managed() check, so an absent application does not
  // end the command here; finish_human_run receives it as it is.
  return null_answer(finish_human_run(s.session, s.app));
}

// ---------------------------------------------------------------------------
// Blocking jobs (task+pool): the arguments are read on the task thread, the
// job runs on the blocking pool.

Proto probe_choice(std::string_view proto) {
  // Matching is exact and case-sensitive: "uci" selects Uci, while "UCI", an empty text or a
  // misspelling ends at Auto instead of an error.
  if (proto == "uci") return Proto::Uci;
  if (proto == "cecp") return Proto::Cecp;
  return Proto::Auto;
}

BodyResult probe_engine_body(ManagedState&, const ArgumentReader& a) {
  THANDROSIL_READ(cmd, a.text("cmd"));
  THANDROSIL_READ(dir, a.optional_text("dir"));
  THANDROSIL_READ(proto, a.text("proto"));
  THANDROSIL_READ(engine_args, a.texts("args"));
  // The job runs after this body has returned, so it must own everything it uses: the texts are
  // moved into the captures. `proto` is turned into its enum value here, so the job needs no copy
  // of the text.
  return BlockingJob([cmd = std::move(cmd), dir = std::move(dir), choice = probe_choice(proto),
                      engine_args = std::move(engine_args)]() -> Answer {
    auto probe = probe_engine_protocol(cmd, dir, choice, engine_args);
    // The probe's error is a structured type, so it is first turned into text for the answer.
    if (!probe) return fail_text(probe.error().to_string());
    return record_answer(*probe);
  });
}

BodyResult compliance_engine_body(ManagedState&, const ArgumentReader& a) {
  THANDROSIL_READ(cmd, a.text("cmd"));
  THANDROSIL_READ(dir, a.optional_text("dir"));
  THANDROSIL_READ(engine_args, a.texts("args"));
  THANDROSIL_READ(benchmark, a.optional_truth("benchmark"));
  ComplianceSettings settings;
  settings.cmd = std::move(cmd);
  settings.args = std::move(engine_args);
  settings.dir = std::move(dir);
  // Bench arguments are set only on request; an absent or false `benchmark` leaves the field at
  // its default.
  if (benchmark.value_or(false)) settings.bench_args = std::vector<std::string>{"bench"};
  // The limits are fixed here and not open to the caller: 5 seconds for a response, 0.1 seconds
  // for the stop delay and 30 seconds for the bench. The last is set even when no bench was
  // requested.
  settings.response_timeout = std::chrono::milliseconds(5000);
  settings.stop_delay = std::chrono::milliseconds(100);
  settings.bench_timeout = std::chrono::milliseconds(30000);
  return BlockingJob(
      [settings = std::move(settings)]() -> Answer { return record_answer(run_compliance_test(settings)); });
}

BodyResult compare_runs_body(ManagedState&, const ArgumentReader& a) {
  THANDROSIL_READ(baseline, a.text("baseline"));
  THANDROSIL_READ(current, a.text("current"));
  THANDROSIL_READ(anchor, a.optional_text("anchor"));
  return BlockingJob(
      [baseline = std::move(baseline), current = std::move(current), anchor = std::move(anchor)]() -> Answer {
        // The comparison runs inside the job, so neither folder is read on the task thread; an
        // error in either run also surfaces only there.
        auto report = compare_recorded_runs(fs::path(baseline), fs::path(current), anchor);
        if (!report) return fail_text(report.error().to_string());
        return write_comparison_answer(*report);
      });
}

// The Internet share: the local server first (the running one as it is,
// else one started with these settings), then the share's start, which
// downloads, launches and waits, on the blocking pool. A failed share leaves
// a server started here running.
BodyResult start_internet_broadcast_body(ManagedState& s, const ArgumentReader& a) {
  // The state objects and both arguments are read before any server is started, so a malformed
  // call changes nothing.
  THANDROSIL_READ(app, managed(s.app, "app", a));
  THANDROSIL_READ(server, managed(s.broadcast, "broadcast", a));
  THANDROSIL_READ(share, managed(s.internet, "internet", a));
  THANDROSIL_READ(port, a.u16("port"));
  THANDROSIL_READ(chat_enabled, a.truth("chatEnabled"));
  // A stop from here on cancels this start, also one before its job runs.
  const std::uint64_t stops_seen = share->starts.stops();
  // Decides whether to reuse a server. If one is running, the port and chatEnabled arguments have
  // no effect on it.
  broadcast::BroadcastStatus status = broadcast::read_broadcast_status(*server);
  if (status.running) {
    status = broadcast::read_broadcast_status(*server);
  } else {
    auto started = broadcast::start_broadcast_server(*server, s.session, port, chat_enabled);
    // The job has not been created yet, so a server that fails to start ends the command without
    // an attempt at the share.
    if (!started) return Answer(fail_text(std::move(started.error())));
    status = std::move(*started);
  }
  // The share forwards to this address, so there is no point in going on without it. The check
  // also makes the dereference of `local_url` in the capture below valid.
  if (!status.local_url) return Answer(fail_text("local broadcast did not publish an address"));
  TextResult<fs::path> folder = app->data_folder();
  // The folder is resolved on the task thread and moved into the job, which then has no need of
  // the application object.
  if (!folder) return Answer(fail_text("cannot locate the app data directory: " + folder.error()));
  // The job holds the share's slot for as long as it runs.
  return BlockingJob(
      [state = s.internet, folder = std::move(*folder), url = std::move(*status.local_url), stops_seen]() -> Answer {
        try {
          // `stops_seen` was taken before the job was queued, so the share code can compare it
          // with the current count and notice a stop requested while the job was waiting for a
          // thread.
          return record_answer(internet::start_internet_share(*state, folder, url, stops_seen));
        } catch (const std::exception& e) {
          // Caught here so that the answer names the share; otherwise the dispatcher would answer
          // with its general "blocking job failed: ..." text.
          return fail_text(fmt::format("Internet-share task failed: {}", e.what()));
        } catch (...) {
          return fail_text("Internet-share task failed: unknown exception");
        }
      });
}

// ---------------------------------------------------------------------------
// Session queries (task)

BodyResult read_text_file_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(path, a.text("path"));
  THANDROSIL_READ(max_bytes, a.optional_u64("maxBytes"));
  // The byte limit stays optional, and what applies without one is left to read_run_text_file.
  auto text = read_run_text_file(s.session, path, max_bytes);
  if (!text) return Answer(fail_text(std::move(text.error())));
  // The content is plain text, not a record, so it goes through text_answer where other bodies use
  // a record writer.
  return Answer(text_answer(*text));
}

BodyResult completed_games_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(filters, a.filters("filters"));
  return record_answer(list_completed_games(s.session, filters));
}

BodyResult game_review_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(game, a.u64("game"));
  auto review = review_game(s.session, game);
  // A missing review carries no error text of its own, so the message is built from the game
  // number.
  if (!review) return Answer(fail_text(missing_review_text(game)));
  return record_answer(*review);
}

BodyResult export_results_csv_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(path, a.text("path"));
  return null_answer(write_results_csv(s.session, path));
}

BodyResult transcript_excerpt_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(engine, a.optional_text("engine"));
  THANDROSIL_READ(game, a.optional_u64("game"));
  THANDROSIL_READ(max_bytes, a.optional_u64("maxBytes"));
  std::optional<std::string_view> engine_view;
  // The view points into `engine`, which lives until this body returns, so it may be used only
  // during the call below. When no engine was given the view stays empty, which differs from a
  // view of an empty text.
  if (engine) engine_view = *engine;
  return record_answer(read_transcript_excerpt(s.session, engine_view, game, max_bytes));
}

// ---------------------------------------------------------------------------
// Configuration checks and the run's lifecycle (task)

BodyResult validate_config_body(ManagedState&, const ArgumentReader& a) {
  THANDROSIL_READ(cfg, a.value("cfg"));
  return record_answer(validate_config_value(cfg));
}

BodyResult output_status_body(ManagedState&, const ArgumentReader& a) {
  THANDROSIL_READ(cfg, a.value("cfg"));
  // Looks at the configuration value as sent; the answer is a state text or the error found while
  // inspecting.
  auto state = inspect_output_dir(cfg);
  if (!state) return Answer(fail_text(std::move(state.error())));
  return Answer(text_answer(*state));
}

// The configuration's JSON form as a value, for the resume and open answers.
TextResult<json::Value> config_value(const TournamentConfig& config) {
  // The typed error is reduced to its text, so that callers can use this function inside
  // THANDROSIL_READ.
  auto value = serialize_config_json_value(config);
  if (!value) return fail_text(value.error().to_string());
  return std::move(*value);
}

BodyResult start_tournament_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(app, managed(s.app, "app", a));
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  THANDROSIL_READ(cfg, a.value("cfg"));
  THANDROSIL_READ(fresh, a.optional_truth("fresh"));
  // The raw JSON in `cfg` becomes a typed configuration here, before start_run, so a configuration
  // that cannot be read starts nothing.
  THANDROSIL_READ(config, read_config_value(cfg));
  // start_run takes the shared pointer itself; the raw `app` above only proves that it is set.
  // Once the run has started, recording it in the history is a side step: its result is dropped,
  // so a failure there does not turn a started run into an error.
  auto folder = start_run(s.session, s.app, std::move(config), fresh.value_or(false));
  if (!folder) return Answer(fail_text(std::move(folder.error())));
  (void)app;
  (void)lifecycle::record_run_history(*store, fs::path(*folder));
  return Answer(text_answer(*folder));
}

BodyResult resume_tournament_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(app, managed(s.app, "app", a));
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  THANDROSIL_READ(dir, a.text("dir"));
  (void)app;
  // The history entry below is made only after this succeeds, so a folder that cannot be resumed
  // adds none.
  auto resumed = resume_run(s.session, s.app, fs::path(dir));
  if (!resumed) return Answer(fail_text(std::move(resumed.error())));
  (void)lifecycle::record_run_history(*store, fs::path(dir));
  // Runs after the resume has taken effect: an error here changes the answer, but the run stays
  // resumed.
  THANDROSIL_READ(config, config_value(resumed->config));
  return record_answer(ResumeAnswer{std::move(config), resumed->restored});
}

BodyResult open_tournament_body(ManagedState& s, const ArgumentReader& a) {
  THANDROSIL_READ(store, managed(s.lifecycle, "lifecycle", a));
  THANDROSIL_READ(dir, a.text("dir"));
  // Needs no application object, unlike starting or resuming, because open_recorded_run takes just
  // the session and the folder.
  auto opened = open_recorded_run(s.session, fs::path(dir));
  if (!opened) return Answer(fail_text(std::move(opened.error())));
  (void)lifecycle::record_run_history(*store, fs::path(dir));
  THANDROSIL_READ(config, config_value(opened->config));
  // Returns the typed configuration as JSON, together with the completed count and status that the
  // open call reported.
  return record_answer(OpenAnswer{std::move(config), opened->completed, opened->status});
}

#undef THANDROSIL_READ

// ---------------------------------------------------------------------------
// The table.

constexpr auto kSync = Route::Sync;
// dispatch treats this route and kTaskPool alike and looks at what the body returned to decide
// whether a second pool is needed.
constexpr auto kTask = Route::Task;
// Marks bodies that return a BlockingJob when their preparation succeeds; on a bad argument they
// still return a plain answer.
constexpr auto kTaskPool = Route::TaskPool;

// The names must be unique, since the lookup takes the first match. A body that can return a
// BlockingJob must not have a kSync row, because the synchronous path accepts only an Answer. The
// array lives as long as the program, so queued tasks can hold pointers to its rows.
const std::array kTable = {
    CommandRow{"stop", kSync, stop_body},                                              // 1
    CommandRow{"pause", kSync, pause_body},                                            // 2
    CommandRow{"resume", kSync, resume_body},                                          // 3
    CommandRow{"snapshot", kSync, snapshot_body},                                      // 4
    CommandRow{"app_info", kSync, app_info_body},                                      // 5
    CommandRow{"void_game", kSync, void_game_body},                                    // 6
    CommandRow{"demo_setup", kSync, demo_setup_body},                                  // 7
    CommandRow{"reveal_path", kSync, reveal_path_body},                                // 8
    CommandRow{"load_config", kSync, load_config_body},                                // 9
    CommandRow{"save_config", kSync, save_config_body},                                // 10
    CommandRow{"confirm_exit", kSync, confirm_exit_body},                              // 11
    CommandRow{"launch_options", kSync, launch_options_body},                          // 12
    CommandRow{"start_broadcast", kSync, start_broadcast_body},                        // 13
    CommandRow{"stop_broadcast", kSync, stop_broadcast_body},                          // 14
    CommandRow{"stop_internet_broadcast", kSync, stop_internet_broadcast_body},        // 15
    CommandRow{"internet_broadcast_status", kSync, internet_broadcast_status_body},    // 16
    CommandRow{"broadcast_status", kSync, broadcast_status_body},                      // 17
    CommandRow{"broadcast_messages", kSync, broadcast_messages_body},                  // 18
    CommandRow{"send_broadcast_message", kSync, send_broadcast_message_body},          // 19
    CommandRow{"clear_broadcast_chat", kSync, clear_broadcast_chat_body},              // 20
    CommandRow{"lifecycle_overview", kSync, lifecycle_overview_body},                  // 21
    CommandRow{"save_setup_draft", kSync, save_setup_draft_body},                      // 22
    CommandRow{"clear_setup_draft", kSync, clear_setup_draft_body},                    // 23
    CommandRow{"save_named_setup", kSync, save_named_setup_body},                      // 24
    CommandRow{"delete_named_setup", kSync, delete_named_setup_body},                  // 25
    CommandRow{"set_lifecycle_preferences", kSync, set_lifecycle_preferences_body},    // 26
    CommandRow{"notify_completion", kSync, notify_completion_body},                    // 27
    CommandRow{"withdraw_engine", kSync, withdraw_engine_body},                        // 28
    CommandRow{"override_result", kSync, override_result_body},                        // 29
    CommandRow{"export_human_trf", kSync, export_human_trf_body},                      // 30
    CommandRow{"record_human_result", kSync, record_human_result_body},                // 31
    CommandRow{"publish_human_round", kSync, publish_human_round_body},                // 32
    CommandRow{"generate_human_round", kSync, generate_human_round_body},              // 33
    CommandRow{"set_human_availability", kSync, set_human_availability_body},          // 34
    CommandRow{"finish_human_tournament", kSync, finish_human_tournament_body},        // 35
    CommandRow{"probe_engine", kTaskPool, probe_engine_body},                          // 36
    CommandRow{"compliance_engine", kTaskPool, compliance_engine_body},                // 37
    CommandRow{"compare_runs", kTaskPool, compare_runs_body},                          // 38
    CommandRow{"start_internet_broadcast", kTaskPool, start_internet_broadcast_body},  // 39
    CommandRow{"read_text_file", kTask, read_text_file_body},                          // 40
    CommandRow{"completed_games", kTask, completed_games_body},                        // 41
    CommandRow{"game_review", kTask, game_review_body},                                // 42
    CommandRow{"export_results_csv", kTask, export_results_csv_body},                  // 43
    CommandRow{"transcript_excerpt", kTask, transcript_excerpt_body},                  // 44
    CommandRow{"validate_config", kTask, validate_config_body},                        // 45
    CommandRow{"output_status", kTask, output_status_body},                            // 46
    CommandRow{"start_tournament", kTask, start_tournament_body},                      // 47
    CommandRow{"resume_tournament", kTask, resume_tournament_body},                    // 48
    CommandRow{"open_tournament", kTask, open_tournament_body},                        // 49
};

// What an exception out of a task leaves as its answer: the command still
// gets its one reply, and the pool thread survives.
std::string exception_text(std::exception_ptr failure) {
  try {
    // Rethrowing is how the type behind an exception_ptr is recovered. The pointer must not be
    // null; the callers pass std::current_exception() from inside a handler.
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    // The text is copied into the returned string before the exception object can go away.
    return e.what();
  } catch (...) {
    // Covers thrown values that do not derive from std::exception and so have no message to read.
    return "unknown exception";
  }
}

}  // namespace

// The span only views the static table, so nothing is copied and it stays valid after the call.
std::span<const CommandRow> command_table() { return kTable; }

// Scans the rows in order and compares whole names, case included. Returns null when nothing
// matches, which dispatch turns into false.
const CommandRow* find_command(std::string_view name) {
  for (const CommandRow& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The name is inserted as given: "foo" yields "Command foo not found".
std::string unknown_command_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// Used for an exception that leaves a job, not for an error the job returns, which keeps its own
// text.
std::string failed_job_text(std::string_view what) { return fmt::format("blocking job failed: {}", what); }

// One ManagedState serves all commands, and bodies can run at the same time on the caller's thread
// and the pool threads. What they share through it must therefore bring its own locking, as the
// snapshot cache does.
Dispatcher::Dispatcher(ManagedState state, std::size_t task_threads, std::size_t blocking_threads)
    : state_(std::make_shared<ManagedState>(std::move(state))), pools_(task_threads, blocking_threads) {}

// Destroying `pools_` waits for queued tasks and jobs, so this can block for as long as the
// longest of them. Tasks reach `state_` and `pools_` through `this`, so both must remain usable
// until that wait ends.
Dispatcher::~Dispatcher() = default;

// Returns false for an unknown name without calling `reply`, which leaves that answer to the
// caller. True means the reply was already called on the synchronous route, or that the work was
// queued and the reply will come later from a pool thread.
bool Dispatcher::dispatch(std::string_view name, CallPayload payload, Reply reply) {
  const CommandRow* row = find_command(name);
  if (row == nullptr) return false;

  if (row->route == Route::Sync) {
    // A poisoned session lock is fatal here, as on every synchronous path.
    ArgumentReader args(row->name, payload);
    BodyResult result = row->body(*state_, args);
    // std::get throws std::bad_variant_access if the body returned a BlockingJob. Nothing is
    // caught on this route, so an exception from the body or the reply reaches the caller of
    // dispatch.
    reply(std::get<Answer>(std::move(result)));
    return true;
  }

  // The task captures `row` and not `name`, since the text behind the view may be gone when the
  // task runs. The payload and reply are moved in for the same reason. std::function needs a
  // copyable callable, so everything captured here must be copyable.
  pools_.post_task([this, row, payload = std::move(payload), reply = std::move(reply)]() mutable {
    BodyResult result;
    try {
      ArgumentReader args(row->name, payload);
      result = row->body(*state_, args);
    } catch (...) {
      // An exception out of probe_engine's body, for example, reads "command probe_engine failed:
      // ..." with the exception's message at the end. Returning right after keeps the reply to one
      // call.
      reply(fail_text(fmt::format("command {} failed: {}", row->name, exception_text(std::current_exception()))));
      return;
    }
    // The type held by the result decides, not the route: a kTaskPool body that stopped at a bad
    // argument has an Answer here and never reaches the blocking pool.
    if (auto* answer = std::get_if<Answer>(&result)) {
      reply(std::move(*answer));
      return;
    }
    // The task ends here, so its thread is free while the job runs.
    pools_.post_blocking([job = std::get<BlockingJob>(std::move(result)), reply = std::move(reply)]() mutable {
      // Declared outside the try block so that success and failure both end at the single reply
      // below.
      Answer answer;
      try {
        answer = job();
      } catch (...) {
        answer = fail_text(failed_job_text(exception_text(std::current_exception())));
      }
      // Sits outside the try block, so an exception thrown by the reply itself cannot lead to a
      // second reply.
      reply(std::move(answer));
    });
  });
  // Reports only that the command was found and queued; a later failure is delivered through
  // `reply`.
  return true;
}

}  // namespace thandrosil::commands
