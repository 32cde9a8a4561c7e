/*
 * Runs the preflight check on configuration texts in a temporary folder and compares its findings,
 * warnings, resource checks and planned games with exact expected values. A `Scene` makes the
 * folder current, puts stub engines in it and builds TOML around them; its `preflight` parses the
 * text, runs the check and confirms that no stub was started. The tests then compare the report,
 * its printed summary and its JSON form. The current folder, and PATH in the test of executable
 * lookup, belong to the whole process, so objects change them in their constructors and put them
 * back in their destructors.
 */
#include "core/tournament/preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/json_text.h"
#include "core/config/config.h"
#include "core/config/config_text.h"
#include "core/platform/hardware.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace thandrosil {

// GoogleTest finds `PrintTo` by argument-dependent lookup, so it stands in the namespace of the
// type and outside the anonymous one. Without it a failed comparison of findings could show raw
// bytes instead of the text that differs.
void PrintTo(const PreflightFinding& f, std::ostream* out) {
  *out << "{" << f.code << ", " << f.severity << ", " << f.field << ", \"" << f.problem << "\", \"" << f.remediation
       << "\"}";
}
void PrintTo(const ResourceCheck& c, std::ostream* out) {
  *out << "{" << c.kind << ", " << c.path << ", " << c.ok << ", \"" << c.detail << "\"}";
}

namespace {

namespace fs = std::filesystem;

// Permission bits deny nothing to root: those cases cannot be shown there.
bool permission_bits_bind() { return ::geteuid() != 0; }

// A temporary folder that is the current folder while the scene lasts, with
// engines that leave a mark when they are started.
class Scene {
 public:
  // `dir_` is declared before `before_`, so the temporary folder exists by the time the body
  // enters it. Relative names in a configuration, such as "out" or "games.pgn", are then looked up
  // there, and the findings can be compared with the short names as written.
  Scene() : before_(fs::current_path()) { fs::current_path(dir_.path()); }
  // The body runs before the members are destroyed, so the process has left the folder and the
  // locks are lifted when `dir_` goes. The `error_code` overloads report a failure without
  // throwing, since an exception leaving a destructor would end the test program.
  ~Scene() {
    std::error_code ec;
    fs::current_path(before_, ec);
    // Undo what a case locked, so the folder can go.
    for (const fs::path& p : locked_) fs::permissions(p, fs::perms::owner_all, ec);
  }
  // A scene stands for the current folder of the process. A copy would switch back and unlock a
  // second time, possibly while the other scene is still in use.
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // An engine program at `name` that only records that it was started.
  std::string engine(const std::string& name) {
    // The mark is the name with "started-" in front: "a.sh" leaves "started-a.sh" in the scene's
    // folder. A second call with the same name writes the program anew and restores its execute
    // bit.
    const fs::path file = dir_ / name;
    write(name, fmt::format("#!/bin/sh\ntouch '{}'\n", (dir_ / ("started-" + name)).string()));
    // `write` creates a plain file without execute permission; the owner's bit added here is what
    // makes it count as an executable.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return file.string();
  }
  bool any_engine_started() const {
    // Looks at the entries directly in the folder, without going into subfolders.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      // `rfind` with position 0 can match only at the start, so this is a prefix test and a name
      // with "started-" further in does not count.
      if (entry.path().filename().string().rfind("started-", 0) == 0) return true;
    }
    return false;
  }

  // A file below the scene's folder, with its folders.
  void write(const std::string& name, const std::string& text) {
    const fs::path file = dir_ / name;
    // For a name without a folder part the parent is the scene's folder itself, and
    // `create_directories` accepts one that exists.
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the preflight reads it. An existing file is replaced.
    std::ofstream(file, std::ios::binary) << text;
  }
  // Meant for folders above all: entries of a folder without write permission cannot be deleted,
  // so the destructor has to know the path to unlock it. A read-only file in a writable folder can
  // be deleted as it is.
  void lock(const std::string& name, fs::perms perms) {
    fs::permissions(dir_ / name, perms);
    locked_.push_back(dir_ / name);
  }

  // Two engines "A" and "B" at `cmd_a` and `cmd_b`; what follows belongs to B.
  static std::string engines_toml(const std::string& cmd_a, const std::string& cmd_b) {
    // In TOML a key belongs to the table opened last. Keys of the run itself, such as `games`,
    // must therefore be put in front of this text, while a `tc` or `book` line added behind it
    // changes B alone. A further table such as `[openings]` may follow too.
    return fmt::format(
        "[each]\ntc = \"10+0.1\"\n\n[[engine]]\nname = \"A\"\ncmd = \"{}\"\n\n[[engine]]\n"
        "name = \"B\"\ncmd = \"{}\"\n",
        cmd_a, cmd_b);
  }
  // Writes both stub programs anew, so a case that has taken the execute bit from "b.sh" must call
  // `engines_toml` itself.
  std::string two_engines() { return engines_toml(engine("a.sh"), engine("b.sh")); }
  // Two engines "A" and "B", each with its own keys and no `[each]`.
  std::string two_engines_with(std::string_view a_keys, std::string_view b_keys) {
    // Without `[each]` neither engine inherits a time control, so the keys given must bring a
    // limit for each. Every non-empty key text must end with a newline, because the next table
    // header or added line follows directly.
    return fmt::format("[[engine]]\nname = \"A\"\ncmd = \"{}\"\n{}[[engine]]\nname = \"B\"\ncmd = \"{}\"\n{}",
                       engine("a.sh"), a_keys, engine("b.sh"), b_keys);
  }
  // Names the engines E0, E1 and so on, each with its own program. The text ends inside the last
  // engine's table, so here too the run's own keys go in front.
  std::string many_engines(int count) {
    std::string text = "[each]\ntc = \"10+0.1\"\n";
    for (int i = 0; i < count; ++i) {
      text += fmt::format("[[engine]]\nname = \"E{}\"\ncmd = \"{}\"\n", i, engine(fmt::format("e{}.sh", i)));
    }
    return text;
  }

  // The report of the configuration text; no engine may have started.
  PreflightReport preflight(const std::string& toml) {
    // Only text that cannot be loaded stops here. A wrong value such as the time control "forty
    // moves" loads, and it is `run_preflight` that reports it. After a failed load the test goes
    // on with an empty report, with the error and the text already recorded.
    auto config = load_config_text(toml);
    if (!config) {
      ADD_FAILURE() << config.error().to_string() << "\n" << toml;
      return {};
    }
    PreflightReport report = run_preflight(*config);
    // Checked after every preflight that goes through this method, so each case also shows that
    // finding an executable does not mean running it.
    EXPECT_FALSE(any_engine_started());
    return report;
  }

  // `text` with every "{dir}" replaced by the scene's folder.
  std::string in_scene(std::string text) const {
    // The 5 is the length of "{dir}". Each round searches from the start again, so the loop ends
    // only if the folder's own path does not contain the marker. Text without the marker comes
    // back unchanged.
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir_.path().string());
    return text;
  }
  std::string path(std::string_view name) const { return dir_.file(name); }

 private:
  // Must stay the first member: it is constructed before the others and destroyed after them.
  testing::TempFolder dir_;
  fs::path before_;
  std::vector<fs::path> locked_;
};

// A FIDE Dutch Swiss of engines: one game per pairing.
const std::string kFideDutchSwiss =
    "format = \"swiss\"\npairing-system = \"fide-dutch-2026\"\ngames = 1\nrepeat = false\n";

// Keeps the order of the findings, so a comparison of codes also checks the order in which they
// were reported.
std::vector<std::string> codes_of(const std::vector<PreflightFinding>& findings) {
  std::vector<std::string> codes;
  for (const PreflightFinding& f : findings) codes.push_back(f.code);
  return codes;
}

// The baseline: two engines that can be found, and nothing else set. Each of the three default
// artifacts brings one output check, then each engine brings one of its own. The two planned games
// are the default for a match.
TEST(Preflight, AValidRunWithDefaultOutputNeedsNothing) {
  Scene scene;
  const std::string a = scene.engine("a.sh");
  const std::string b = scene.engine("b.sh");
  PreflightReport report = scene.preflight(Scene::engines_toml(a, b));
  EXPECT_EQ(report.blocking_errors, std::vector<PreflightFinding>{});
  EXPECT_EQ(report.warnings, std::vector<PreflightFinding>{});
  EXPECT_EQ(report.resolved_participants, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(report.planned_games, 2u);
  EXPECT_EQ(report.seed_policy, "generated_at_start");
  EXPECT_EQ(report.opening_summary, (OpeningSummary{"Standard", std::nullopt, false, "not_applicable"}));
  EXPECT_EQ(report.artifact_paths, (std::vector<ArtifactPath>{{"run_directory", "thandrosil-out"},
                                                              {"config", "thandrosil-out/config.toml"},
                                                              {"event_log", "thandrosil-out/events.jsonl"}}));
  // "thandrosil-out" does not exist yet, so the search for an existing folder climbs to ".". The
  // run directory, the configuration and the event log all end there, which is why the same check
  // is expected three times: checks are listed per artifact, even when equal.
  const ResourceCheck parent{"output_parent", ".", true, "existing ancestor allows creating output files"};
  EXPECT_EQ(report.resource_checks,
            (std::vector<ResourceCheck>{parent,
                                        parent,
                                        parent,
                                        {"engine_executable", a, true, "resolved executable for A"},
                                        {"engine_executable", b, true, "resolved executable for B"}}));
  // Stops the test if there is no plan, because the next lines dereference it.
  ASSERT_TRUE(report.resource_plan);
  EXPECT_EQ(report.resource_plan->participants.size(), 2u);
  EXPECT_EQ(report.resource_plan->hardware_fingerprint, report.hardware.fingerprint);
  EXPECT_EQ(format_preflight_summary(report), "preflight succeeded");
  EXPECT_FALSE(fs::exists("thandrosil-out"));  // nothing written

  std::string json;
  write_preflight_report(json, report);
  // `rfind` with position 0 compares the start of the text only. This fixes the schema version,
  // the order of the first keys and the writing of absent values as null, and leaves out the later
  // parts that depend on the host.
  EXPECT_EQ(json.rfind(R"({"schema_version":2,"blocking_errors":[],"warnings":[],"resolved_participants":["A","B"],)"
                       R"("planned_games":2,"seed_policy":"generated_at_start","opening_summary":{"source":"Standard",)"
                       R"("count":null,"generation_required":false,"selection":"not_applicable"},"resource_checks":[)"
                       R"({"kind":"output_parent","path":".","ok":true,"detail":"existing ancestor allows creating )"
                       R"(output files"},)",
                       0),
            0u)
      << json;
  // `find` gives `npos`, the largest value, for a missing part. The two "less than" checks and the
  // final one against `npos` therefore prove together that all three parts are there and in this
  // order.
  const std::size_t artifacts = json.find(R"("artifact_paths":[{"kind":"run_directory","path":"thandrosil-out"},)");
  const std::size_t hardware = json.find(R"("hardware":{"os":"linux",)");
  const std::size_t plan = json.find(R"("resource_plan":{"thread_capacity":null,)");
  EXPECT_LT(artifacts, hardware);
  EXPECT_LT(hardware, plan);
  EXPECT_NE(plan, std::string::npos);
}

// Every finding, each forced by a small fixture; the texts are exact ("{dir}"
// stands for the case's folder).
TEST(Preflight, EachFindingNamesItsFieldProblemAndRemedy) {
  struct Case {
    // `what` names the case in a failure message through `SCOPED_TRACE`.
    const char* what;
    // A function and not a finished text, because the paths are known only once the case has its
    // own scene. It also prepares the files the case needs.
    std::function<std::string(Scene&)> setup;  // the configuration text
    std::vector<PreflightFinding> expected;
    bool needs_permission_bits = false;
  };
  // Each fixture breaks one thing, and the list must hold all blocking errors that follow from it,
  // in order. In the thread case, for example, two engines that reserve one thread each need 2,
  // one more than the budget of 1.
  const Case cases[] = {
      {"engine not on PATH",
       [](Scene& s) { return Scene::engines_toml("no-such-engine-here", s.engine("b.sh")); },
       {{"engine.executable_missing", "error", "engine[0].cmd",
         "engine executable 'no-such-engine-here' cannot be resolved",
         "Choose an existing executable or use a command available on PATH."}}},
      {"engine without execute permission",
       [](Scene& s) {
         // B is created and then loses its execute bit. The call for "a.sh" that follows leaves
         // B's file alone, so B is still not executable when the preflight looks at it. The index
         // in "engine[1].cmd" counts from zero.
         const std::string b = s.engine("b.sh");
         fs::permissions(b, fs::perms::owner_read | fs::perms::owner_write);
         return Scene::engines_toml(s.engine("a.sh"), b);
       },
       {{"engine.executable_missing", "error", "engine[1].cmd", "engine executable '{dir}/b.sh' cannot be resolved",
         "Choose an existing executable or use a command available on PATH."}}},
      {"engine is a folder",
       [](Scene& s) {
         // A folder normally has execute bits too, where they permit entering it. The case shows
         // that the bits alone do not make an executable.
         fs::create_directory(s.path("engine-folder"));
         return Scene::engines_toml(s.path("engine-folder"), s.engine("b.sh"));
       },
       {{"engine.executable_missing", "error", "engine[0].cmd",
         "engine executable '{dir}/engine-folder' cannot be resolved",
         "Choose an existing executable or use a command available on PATH."}}},
      {"run directory is a file",
       [](Scene& s) {
         // The run directory and the files below it all lead to this one file, yet the parent
         // finding is expected once.
         s.write("out", "x");
         return "[output]\ndir = \"out\"\n" + s.two_engines();
       },
       // The nearest existing ancestor is probed in every case: the file itself.
       {{"output.run_directory_not_directory", "error", "output.dir", "'out' exists but is not a directory",
         "Choose a directory path for tournament output."},
        {"output.parent_not_directory", "error", "output", "'out' is not a directory",
         "Choose an output path below an existing directory."}}},
      {"transcripts is a file",
       [](Scene& s) {
         // `write` also creates "out" as a real folder, so the run directory itself is in order
         // and only the transcripts path is in conflict. `debug = true` is what adds that path to
         // the outputs.
         s.write("out/transcripts", "x");
         return "[output]\ndir = \"out\"\ndebug = true\n" + s.two_engines();
       },
       {{"output.transcripts_not_directory", "error", "output.debug", "'out/transcripts' exists but is not a directory",
         "Remove the conflicting file or choose another run directory."}}},
      {"pgn is a folder",
       [](Scene& s) {
         fs::create_directory(s.path("games.pgn"));
         return "[output]\npgn = \"games.pgn\"\n" + s.two_engines();
       },
       {{"output.target_not_file", "error", "output.pgn", "'games.pgn' exists but is not a file",
         "Choose a file path or remove the conflicting directory."}}},
      {"live pgn is a link to a file",
       [](Scene& s) {
         // The link leads to an existing plain file and is refused all the same: the entry itself
         // is judged, not what it points to. The configuration key is spelled `live-pgn`, the
         // field in the finding `live_pgn`.
         s.write("real.pgn", "");
         fs::create_symlink("real.pgn", s.path("live.pgn"));
         return "[output]\nlive-pgn = \"live.pgn\"\n" + s.two_engines();
       },
       {{"output.target_not_file", "error", "output.live_pgn", "'live.pgn' exists but is not a file",
         "Choose a file path or remove the conflicting directory."}}},
      {"epd below a file",
       [](Scene& s) {
         // Neither "plain/sub" nor the file below it exists. The search climbs until it meets
         // something that does, which is the file "plain", and names that in the finding.
         s.write("plain", "x");
         return "[output]\nepd = \"plain/sub/games.epd\"\n" + s.two_engines();
       },
       {{"output.parent_not_directory", "error", "output", "'plain' is not a directory",
         "Choose an output path below an existing directory."}}},
      {"read-only pgn",
       [](Scene& s) {
         s.write("games.pgn", "");
         // Only the file is read-only and its folder stays writable, so the finding is about the
         // target and not about its parent.
         fs::permissions(s.path("games.pgn"), fs::perms::owner_read);
         return "[output]\npgn = \"games.pgn\"\n" + s.two_engines();
       },
       {{"output.target_read_only", "error", "output.pgn", "'games.pgn' is read-only",
         "Choose a writable artifact path or change its permissions."}},
       true},
      {"read-only output folder",
       [](Scene& s) {
         fs::create_directory(s.path("locked"));
         // The execute bit stays so that the lookup of "locked/run" can answer that it does not
         // exist. The search then stops at "locked", where the missing write bit is the one thing
         // wrong.
         s.lock("locked", fs::perms::owner_read | fs::perms::owner_exec);
         return "[output]\ndir = \"locked/run\"\n" + s.two_engines();
       },
       {{"output.parent_read_only", "error", "output", "'locked' does not allow creating files",
         "Choose a writable output directory."}},
       true},
      {"bad time control",
       [](Scene& s) { return s.two_engines() + "tc = \"forty moves\"\n"; },
       {{"config.invalid", "error", "tournament", "config error: bad base time in tc 'forty moves'",
         "Correct the named configuration field and run validate again."}}},
      {"missing openings file",
       [](Scene& s) { return s.two_engines() + "[openings]\nfile = \"missing.epd\"\n"; },
       {{"openings.invalid", "error", "openings",
         "opening error: reading 'missing.epd': No such file or directory (os error 2)",
         "Fix the resource path or contents and validate again."}}},
      {"openings file without openings",
       [](Scene& s) {
         // The file can be read but holds just a blank line. That gives another message than the
         // missing file of the case before, under the same code.
         s.write("empty.epd", "\n");
         return s.two_engines() + "[openings]\nfile = \"empty.epd\"\n";
       },
       {{"openings.invalid", "error", "openings", "opening error: no openings found in 'empty.epd'",
         "Fix the resource path or contents and validate again."}}},
      {"missing tablebase folder",
       [](Scene& s) { return s.two_engines() + "[tb]\npath = [\"no-tables\"]\n"; },
       {{"tablebase.invalid", "error", "tb.path", "config error: tb path 'no-tables': No such file or directory",
         "Choose directories containing readable Syzygy tables."}}},
      {"missing engine book",
       [](Scene& s) { return s.two_engines() + "book = \"missing.bin\"\n"; },
       {{"engine_book.invalid", "error", "engine[1].book",
         "opening error: reading 'missing.bin': No such file or directory (os error 2)",
         "Choose a readable Polyglot book or remove the book setting."}}},
      {"threads beyond the budget",
       [](Scene& s) { return "[resources]\nmax-threads = 1\n" + s.two_engines(); },
       {{"resources.invalid", "error", "resources",
         "config error: the two largest engine reservations require 2 threads, exceeding the game admission capacity "
         "of 1",
         "Increase the resource budget or lower the per-engine reservations."}}},
      {"FIDE Dutch Swiss without its pairing program",
       [](Scene& s) { return kFideDutchSwiss + "pairing-engine = \"no-such-pairer\"\n" + s.many_engines(4); },
       {{"pairing.engine_missing", "error", "pairing-engine",
         "bbpPairings executable 'no-such-pairer' cannot be resolved",
         "Install bbpPairings or choose its executable in Swiss tournament setup."}}},
      {"scheduled games without a game",
       [](Scene& s) {
         // A line that starts with "#" is no pairing, so this schedule is readable and empty.
         s.write("pairings.txt", "# nothing yet\n");
         return "format = \"scheduled\"\npairings-file = \"pairings.txt\"\n" + s.two_engines();
       },
       {{"pairings.invalid", "error", "pairings-file", "config error: no pairings found in 'pairings.txt'",
         "Correct the referenced line and validate again."}}},
      {"scheduled games with a bad line",
       [](Scene& s) {
         // The first line is valid, so the "2" in "pairings.txt:2" shows that the message counts
         // lines from one and points at the line with the unknown name.
         s.write("pairings.txt", "1 A B\n1 A Z\n");
         return "format = \"scheduled\"\npairings-file = \"pairings.txt\"\n" + s.two_engines();
       },
       {{"pairings.invalid", "error", "pairings-file", "config error: pairings.txt:2: unknown engine 'Z'",
         "Correct the referenced line and validate again."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Skipped cases are named in the output, so a run as root does not look as if it had covered
    // them.
    if (c.needs_permission_bits && !permission_bits_bind()) {
      std::cout << "not shown: " << c.what << " (running as root, where permission bits deny nothing)\n";
      continue;
    }
    // A new scene for each case, destroyed at the end of the round: no file, lock or mark of one
    // case can reach the next.
    Scene scene;
    PreflightReport report = scene.preflight(c.setup(scene));
    // A copy, because the table is constant and the folder's path has to be filled in. Only the
    // problems carry paths; the remedies are fixed texts.
    std::vector<PreflightFinding> expected = c.expected;
    std::string summary;
    for (PreflightFinding& finding : expected) {
      finding.problem = scene.in_scene(finding.problem);
      // The newline goes between two findings and not after the last one. A single finding gives
      // "[code] field: problem", then a second line with "  fix: " and the remedy.
      if (!summary.empty()) summary += '\n';
      summary +=
          fmt::format("[{}] {}: {}\n  fix: {}", finding.code, finding.field, finding.problem, finding.remediation);
    }
    EXPECT_EQ(report.blocking_errors, expected);
    EXPECT_EQ(format_preflight_summary(report), summary);
  }
}

// Each case must give exactly the warnings listed and still no blocking error. Some list none:
// they are the near neighbours of a warning case, such as a fixed time per move that does have a
// margin.
TEST(Preflight, WarningsLeaveTheRunPossible) {
  struct Case {
    const char* what;
    std::function<std::string(Scene&)> setup;
    std::vector<PreflightFinding> warnings;
    std::vector<std::string> checks;  // kinds of the checks after the output probes
  };
  // The budgets of the first two cases are taken from the machine the test runs on, so they lie
  // just above its limits wherever that is.
  const HardwareProfile host = capture_run_environment();
  // Must come before the table, whose memory case dereferences this value while the table is being
  // built.
  ASSERT_TRUE(host.physical_memory_mb);
  const std::vector<std::string> two = {"engine_executable", "engine_executable"};
  const std::vector<std::string> four = {"engine_executable", "engine_executable", "engine_executable",
                                         "engine_executable"};
  const Case cases[] = {
      {"threads beyond the host",
       [&](Scene& s) {
         // One more than the host has: with 8 logical CPUs the budget is 9, and the warning names
         // the 8.
         return fmt::format("[resources]\nmax-threads = {}\n", host.logical_cpus + 1) + s.two_engines();
       },
       {{"resources.cpu_oversubscription", "warning", "resources.max-threads",
         fmt::format("the thread budget exceeds the host's {} available logical CPUs", host.logical_cpus),
         "Lower max-threads unless intentional CPU oversubscription is part of the test."}},
       two},
      {"memory beyond the host",
       [&](Scene& s) {
         // The tables are written out here because `[each]` needs a memory reservation, for which
         // `engines_toml` has no place. The two engines together reserve 200 MiB; the warning is
         // about the budget as such, not about what they use.
         return fmt::format("[resources]\nmax-memory-mb = {}\n", *host.physical_memory_mb + 1) +
                "[each]\ntc = \"10+0.1\"\nresource-memory-mb = 100\n[[engine]]\nname = \"A\"\ncmd = \"" +
                s.engine("a.sh") + "\"\n[[engine]]\nname = \"B\"\ncmd = \"" + s.engine("b.sh") + "\"\n";
       },
       {{"resources.memory_exceeds_host", "warning", "resources.max-memory-mb",
         fmt::format("the memory budget ({} MiB) exceeds installed physical memory ({} MiB)",
                     *host.physical_memory_mb + 1, *host.physical_memory_mb),
         "Lower max-memory-mb so the admission limit protects this host from paging or allocation failure."}},
       two},
      {"built-in Dutch solver",
       [](Scene& s) { return kFideDutchSwiss + "dutch-backend = \"builtin-preview\"\n" + s.many_engines(4); },
       {{"pairing.preview_backend", "warning", "dutch-backend",
         "the internal Dutch solver is a non-rated preview, not the official C1-C21 candidate sequence",
         "Use `dutch-backend = \"bbp-pairings\"` for production FIDE Dutch pairings."}},
       four},
      {"FIDE Dutch Swiss with its pairing program",
       [](Scene& s) {
         // The pairing program is a stub like the engines, so starting it would leave a mark as
         // well. Its check comes before those of the engines.
         return kFideDutchSwiss + "pairing-engine = \"" + s.engine("pairer.sh") + "\"\n" + s.many_engines(4);
       },
       {},
       {"pairing_engine", "engine_executable", "engine_executable", "engine_executable", "engine_executable"}},
      // What validation lets pass, and a run then pays for on every move.
      {"a search without a clock that only `maxmoves` bounds",
       [](Scene& s) { return "maxmoves = 30\n" + s.two_engines() + "tc = \"inf\"\n"; },
       {{"engine.search_without_bound", "warning", "engine[1].tc",
         "B searches without a clock, a `depth` or a `nodes` limit: `maxmoves` ends a game, not a search, so each "
         "of its moves may take 5 minutes, the bound of a search without a clock",
         "Give this engine a `depth` or `nodes` limit, or a clock with `tc` or `st`."}},
       two},
      {"a fixed time per move without a margin",
       [](Scene& s) { return s.two_engines_with("tc = \"10+0.1\"\n", "st = 1\n"); },
       {{"engine.st_without_timemargin", "warning", "engine[1].st",
         "B has `st` (1000 ms a move) and no `timemargin`: an engine that answers at its limit, as many do a few "
         "milliseconds after it, loses that game on time",
         "Set `timemargin` (for example 100, in milliseconds) so a move that comes a little after its time still "
         "counts."}},
       two},
      {"a limited search without a clock, and a fixed time with a margin",
       [](Scene& s) { return s.two_engines_with("tc = \"inf\"\ndepth = 8\n", "st = 1\ntimemargin = 50\n"); },
       {},
       two},
      {"a nodes limit, and a fixed time told less by an overhead",
       [](Scene& s) { return s.two_engines_with("nodes = 1000\n", "st = 1\noverhead = 20\n"); },
       {},
       two},
      {"generated openings: no engine is started for them",
       [](Scene& s) { return s.two_engines() + "[openings]\ngenfens = \"4\"\n"; },
       {{"openings.generation_at_start", "warning", "openings.genfens",
         "genfens launches the first engine only after preflight commits the run",
         "Probe the first engine beforehand if generation support is uncertain."}},
       two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    PreflightReport report = scene.preflight(c.setup(scene));
    EXPECT_EQ(report.blocking_errors, std::vector<PreflightFinding>{});
    EXPECT_EQ(report.warnings, c.warnings);
    std::vector<std::string> kinds;
    // The output probes are the same in all these cases and are left out. What remains shows which
    // programs were looked for and in which order.
    for (const ResourceCheck& check : report.resource_checks) {
      if (check.kind != "output_parent") kinds.push_back(check.kind);
    }
    EXPECT_EQ(kinds, c.checks);
    // The summary speaks of success although there are warnings, since only blocking errors count
    // for it.
    EXPECT_EQ(format_preflight_summary(report), "preflight succeeded");
  }
}

TEST(Preflight, PlannedGamesAndOpeningSummaryByFormat) {
  struct Case {
    const char* what;
    std::function<std::string(Scene&)> setup;
    // Empty where the number of games cannot be told in advance, as in a knockout.
    std::optional<std::uint64_t> planned;
    // The default is for the cases that set no openings, so that they need not repeat it.
    OpeningSummary openings = {"Standard", std::nullopt, false, "not_applicable"};
  };
  // With the default of two games per pairing, four engines in a round robin make 6 pairings and
  // 12 games. In the gauntlet each of 2 seeds meets the 3 others: 6 pairings, again 12. Seven
  // engines in a Swiss fill 3 boards and leave one on the bye, so 5 rounds of single games give
  // 15. An SPRT limit of 101 becomes 102, an even number.
  const Case cases[] = {
      {"match of games and rounds", [](Scene& s) { return "games = 3\nrounds = 2\n" + s.two_engines(); }, 6},
      {"match with an odd SPRT limit",
       [](Scene& s) { return s.two_engines() + "[sprt]\nelo0 = 0\nelo1 = 5\nmax-games = 101\n"; }, 102},
      {"match with the default SPRT limit", [](Scene& s) { return s.two_engines() + "[sprt]\nelo0 = 0\nelo1 = 5\n"; },
       20000},
      {"round robin", [](Scene& s) { return "format = \"round-robin\"\n" + s.many_engines(4); }, 12},
      {"double round robin",
       [](Scene& s) { return "format = \"double-round-robin\"\ngames = 1\n" + s.many_engines(4); }, 12},
      {"gauntlet", [](Scene& s) { return "format = \"gauntlet\"\nseeds = 2\n" + s.many_engines(5); }, 12},
      {"swiss of seven", [](Scene& s) { return "format = \"swiss\"\ngames = 1\nrounds = 5\n" + s.many_engines(7); },
       15},
      {"knockout", [](Scene& s) { return "format = \"knockout\"\n" + s.many_engines(4); }, std::nullopt},
      {"scheduled: the first batch",
       [](Scene& s) {
         // Two games of round 1 and one of round 2: the three lines count as they stand, without a
         // multiplier.
         s.write("pairings.txt", "1 A B\n1 B A\n2 A B\n");
         return "format = \"scheduled\"\npairings-file = \"pairings.txt\"\n" + s.two_engines();
       },
       3},
      {"openings from a file",
       [](Scene& s) {
         // Two lines make a count of 2 in the summary. The planned games are also 2, but they come
         // from the match and not from the file.
         s.write("two.epd", "8/8/8/8/8/8/8/K1k5 w - - 0 1\nrnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n");
         return s.two_engines() + "[openings]\nfile = \"two.epd\"\norder = \"random\"\n";
       },
       2,
       {"two.epd", 2, false, "Random"}},
      {"generated openings: counted from the configuration",
       [](Scene& s) {
         // Three engines make 3 pairings of one game. The opening count stays empty, because the
         // positions would have to be generated by an engine first.
         return "format = \"round-robin\"\ngames = 1\n" + s.many_engines(3) + "[openings]\ngenfens = \"8\"\n";
       },
       3,
       {"genfens 8", std::nullopt, true, "generated"}},
      {"Chess960 without a suite",
       [](Scene& s) { return "variant = \"chess960\"\n" + s.two_engines(); },
       2,
       {"Chess960", 960, false, "not_applicable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    PreflightReport report = scene.preflight(c.setup(scene));
    EXPECT_EQ(report.blocking_errors, std::vector<PreflightFinding>{});
    EXPECT_EQ(report.planned_games, c.planned);
    EXPECT_EQ(report.opening_summary, c.openings);
  }
}

TEST(Preflight, AnOpeningsFileIsCheckedAndCounted) {
  Scene scene;
  scene.write("one.epd", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n");
  // `seed` is a key of the run and so stands in front of the engine tables. Setting it is what
  // turns the seed policy from "generated_at_start" into "configured".
  PreflightReport report = scene.preflight("seed = 7\n" + scene.two_engines() + "[openings]\nfile = \"one.epd\"\n");
  EXPECT_EQ(report.seed_policy, "configured");
  // Guards the `back()` below, which must not be called on an empty list.
  ASSERT_FALSE(report.resource_checks.empty());
  EXPECT_EQ(report.resource_checks.back(), (ResourceCheck{"openings", "one.epd", true, "loaded 1 opening(s)"}));
}

TEST(Preflight, AFailedValidationStopsAfterTheOutputChecks) {
  Scene scene;
  scene.write("plain", "x");
  // One engine alone is not enough for a match, so validation fails. The output paths are checked
  // before that, which is why their finding comes first and is not lost.
  PreflightReport report =
      scene.preflight("[output]\npgn = \"plain/a.pgn\"\nepd = \"plain/b.epd\"\n[[engine]]\nname = \"A\"\ncmd = \"" +
                      scene.engine("a.sh") + "\"\ntc = \"10+0.1\"\n");
  // Both files lie below the same file: one finding for the two probes.
  EXPECT_EQ(codes_of(report.blocking_errors),
            (std::vector<std::string>{"output.parent_not_directory", "config.invalid"}));
  EXPECT_EQ(report.blocking_errors[1].problem.rfind("config error: ", 0), 0u) << report.blocking_errors[1].problem;
  // What depends on a valid configuration stays empty: no participants, no number of games, no
  // resource plan.
  EXPECT_TRUE(report.resolved_participants.empty());
  EXPECT_EQ(report.planned_games, std::nullopt);
  EXPECT_FALSE(report.resource_plan);
  std::string json;
  write_preflight_report(json, report);
  // The two absent values are written differently: the number of games stays as a key with null,
  // while the resource plan is left out altogether.
  EXPECT_NE(json.find(R"("planned_games":null,)"), std::string::npos) << json;
  EXPECT_EQ(json.find("resource_plan"), std::string::npos) << json;
  EXPECT_EQ(format_preflight_summary(report),
            "[output.parent_not_directory] output: 'plain' is not a directory\n"
            "  fix: Choose an output path below an existing directory.\n"
            "[config.invalid] tournament: " +
                report.blocking_errors[1].problem +
                "\n  fix: Correct the named configuration field and run validate again.");
}

// "-" is no file at all; every other output is probed below its folder.
TEST(Preflight, ArtifactsInListOrderAndTheDashSkipped) {
  Scene scene;
  // Creates the folder "games" along with the file. The EPD output therefore has an existing
  // target and an existing parent, and brings two checks where the others bring one.
  scene.write("games/old.epd", "");
  PreflightReport report = scene.preflight(
      "[output]\ndir = \"runs/one\"\ndebug = true\npgn = \"-\"\nepd = \"games/old.epd\"\njsonl = \"j/x.jsonl\"\n"
      "live-pgn = \"live.pgn\"\n" +
      scene.two_engines());
  EXPECT_EQ(report.blocking_errors, std::vector<PreflightFinding>{});
  // The dash stays in the list of artifacts as it was written, although it brings no check.
  EXPECT_EQ(report.artifact_paths, (std::vector<ArtifactPath>{{"run_directory", "runs/one"},
                                                              {"config", "runs/one/config.toml"},
                                                              {"event_log", "runs/one/events.jsonl"},
                                                              {"transcripts", "runs/one/transcripts"},
                                                              {"pgn", "-"},
                                                              {"epd", "games/old.epd"},
                                                              {"jsonl", "j/x.jsonl"},
                                                              {"live_pgn", "live.pgn"}}));
  const std::string detail = "existing ancestor allows creating output files";
  // The last two checks belong to the two engines and are cut off.
  std::vector<ResourceCheck> outputs(report.resource_checks.begin(), report.resource_checks.end() - 2);
  // Eight artifacts without the dash leave seven parent probes, and the existing EPD file adds a
  // target check, which makes eight entries. The folders "runs" and "j" do not exist, so the
  // outputs below them are probed at ".".
  EXPECT_EQ(outputs,
            (std::vector<ResourceCheck>{{"output_parent", ".", true, detail},  // run directory
                                        {"output_parent", ".", true, detail},  // config
                                        {"output_parent", ".", true, detail},  // event log
                                        {"output_parent", ".", true, detail},  // transcripts
                                        {"output_target", "games/old.epd", true, "existing epd artifact is writable"},
                                        {"output_parent", "games", true, detail},  // epd
                                        {"output_parent", ".", true, detail},      // jsonl
                                        {"output_parent", ".", true, detail}}));   // live pgn
}

TEST(Preflight, HumanTournament) {
  Scene scene;
  std::string players;
  // Ratings run from 2000 for Player 0 to 2080 for Player 8, the reverse of the order in the text,
  // so the check of the seeding order cannot pass by accident.
  for (int i = 0; i < 9; ++i) {
    players += fmt::format("[[player]]\nid = \"p{}\"\nname = \"Player {}\"\nrating = {}\n", i, i, 2000 + 10 * i);
  }
  const std::string head = "mode = \"human\"\n" + kFideDutchSwiss + "dutch-backend = \"builtin-preview\"\nrounds = 5\n";
  PreflightReport report = scene.preflight(head + players);
  EXPECT_EQ(report.blocking_errors, std::vector<PreflightFinding>{});
  // Nine players fill 4 boards with one on the bye, and 5 rounds of single games make 20.
  EXPECT_EQ(report.planned_games, 20u);
  EXPECT_EQ(report.resolved_participants.front(), "Player 8");  // seeding order: highest rating first
  EXPECT_EQ(report.opening_summary, (OpeningSummary{"not applicable", std::nullopt, false, "not_applicable"}));
  // Two warnings from two sources: the chosen solver, and the use of the FIDE rules for people.
  EXPECT_EQ(codes_of(report.warnings), (std::vector<std::string>{"pairing.preview_backend", "human.fide_endorsement"}));
  EXPECT_EQ(report.warnings.back(),
            (PreflightFinding{"human.fide_endorsement", "warning", "pairing-system",
                              "FIDE Dutch 2026 rules are selected, but this application has not been endorsed by "
                              "FIDE as a Tournament Handler Program",
                              "Independently verify pairings before using them in an officially rated event."}));
  // People need no threads or memory, so there is nothing to plan.
  EXPECT_FALSE(report.resource_plan);

  // The same settings with a single player fail validation. The remedy differs from the one for
  // engine tournaments, and the two warnings above no longer appear.
  PreflightReport alone = scene.preflight(head + "[[player]]\nid = \"p\"\nname = \"Only\"\n");
  EXPECT_EQ(alone.blocking_errors,
            (std::vector<PreflightFinding>{{"config.invalid", "error", "tournament",
                                            "config error: at least two human players are required",
                                            "Correct the named human tournament field and validate again."}}));
  EXPECT_TRUE(alone.warnings.empty());
}

// Sets PATH for one test and puts it back.
class PathVariable {
 public:
  explicit PathVariable(const std::string& value) {
    // The value is copied into a string at once, because the pointer from `getenv` may no longer
    // be valid after `setenv`.
    if (const char* old = std::getenv("PATH")) before_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  // A PATH that was not set is removed again; setting it to an empty text would not be the same
  // state.
  ~PathVariable() {
    if (before_) {
      ::setenv("PATH", before_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  // A copy would write the old value back twice, the first time while the other object still
  // relies on its own.
  PathVariable(const PathVariable&) = delete;
  PathVariable& operator=(const PathVariable&) = delete;

 private:
  std::optional<std::string> before_;
};

TEST(ResolveExecutable, PathFoldersInOrderLinksFollowedTheCurrentFolderNever) {
  Scene scene;
  // Read after the scene has switched folders: the expected results for relative names start with
  // this path.
  const fs::path dir = fs::current_path();
  // A file of the right name in the first PATH folder but without execute permission. The search
  // must pass over it and go on to "second/tool".
  scene.write("first/tool", "not executable");
  scene.engine("second/tool");
  scene.engine("second/real");
  // The link lies in "first" and its target in "second", so the result shows whether the link's
  // own path or that of the target is returned.
  fs::create_symlink(dir / "second/real", dir / "first/linked");
  scene.engine("here-only");
  fs::create_directory(dir / "third");
  // A folder with the name asked for, inside a folder on PATH: it is found and must not be taken
  // for a program.
  fs::create_directory(dir / "third/folder-tool");
  // The double colon leaves an empty entry between "first" and "second". By custom a shell reads
  // that as the current folder, where "here-only" lies ready to be found by mistake.
  const PathVariable path((dir / "first").string() + "::" + (dir / "second").string() + ":" + (dir / "third").string());

  EXPECT_EQ(resolve_executable("tool"), dir / "second/tool");     // the first hit that may run
  EXPECT_EQ(resolve_executable("linked"), dir / "first/linked");  // an engine installed as a link
  EXPECT_EQ(resolve_executable("here-only"), std::nullopt);       // nor the empty entry's current folder
  EXPECT_EQ(resolve_executable("folder-tool"), std::nullopt);
  // The name is looked up as written: "tool" exists, but no ending is dropped to reach it.
  EXPECT_EQ(resolve_executable("tool.exe"), std::nullopt);
  EXPECT_EQ(resolve_executable(""), std::nullopt);
  // With a folder part: from the current folder, or as written when absolute.
  EXPECT_EQ(resolve_executable("second/real"), dir / "second/real");
  // The "./" stays in the result. Paths are compared part by part, so a tidied "here-only" would
  // not be equal.
  EXPECT_EQ(resolve_executable("./here-only"), dir / "./here-only");
  EXPECT_EQ(resolve_executable((dir / "first/linked").string()), dir / "first/linked");
  // A folder part does not waive the execute permission either.
  EXPECT_EQ(resolve_executable("first/tool"), std::nullopt);
  // Must come after the checks above that still need the target. The link itself stays in place.
  fs::remove(dir / "second/real");  // a dangling link
  EXPECT_EQ(resolve_executable("linked"), std::nullopt);
}

TEST(Preflight, AnEngineInstalledAsALinkResolves) {
  Scene scene;
  const std::string real = scene.engine("real-engine");
  fs::create_symlink(real, scene.path("engine-link"));
  PreflightReport report = scene.preflight(Scene::engines_toml(scene.path("engine-link"), scene.engine("b.sh")));
  EXPECT_EQ(report.blocking_errors, std::vector<PreflightFinding>{});
  // The three output checks fill the places 0 to 2, so A's check is at 3. It shows the link's path
  // as configured and not that of the real engine.
  EXPECT_EQ(report.resource_checks[3],
            (ResourceCheck{"engine_executable", scene.path("engine-link"), true, "resolved executable for A"}));
}

TEST(Preflight, AnEnginePathWithInvalidUtf8IsReportedAsValidText) {
  Scene scene;
  auto config = load_config_text(Scene::engines_toml(scene.engine("a.sh"), scene.engine("b.sh")));
  ASSERT_TRUE(config) << config.error().to_string();
  // Set after loading, because TOML text must be valid UTF-8 and could not carry this byte. A
  // Linux file name may contain it, so the program can really be created and found.
  config->engine[1].cmd = scene.engine("odd\xFF.sh");
  // Called directly, since `Scene::preflight` accepts only text.
  PreflightReport report = run_preflight(*config);
  EXPECT_EQ(report.blocking_errors, std::vector<PreflightFinding>{});
  // The three bytes are U+FFFD, the replacement character, in UTF-8. It stands for the one invalid
  // byte in what the report shows, while the lookup still worked with the real name.
  const std::string shown = scene.path("odd\xEF\xBF\xBD.sh");
  EXPECT_EQ(report.resource_checks[4], (ResourceCheck{"engine_executable", shown, true, "resolved executable for B"}));
  std::string json;
  write_preflight_report(json, report);
  // The path goes into the JSON as well, so a raw 0xFF there would make the whole report invalid.
  EXPECT_TRUE(json::parse(json)) << json;
}

// Needs no scene, because the report is filled in by hand. The warning stays in it after the
// errors are cleared, so the last check shows that it neither appears in the summary nor prevents
// "preflight succeeded".
TEST(Preflight, SummaryOfSeveralErrors) {
  PreflightReport report;
  report.blocking_errors = {{"a.b", "error", "f", "p", "r"}, {"c.d", "error", "g", "q", "s"}};
  report.warnings = {{"w.x", "warning", "h", "never shown", "x"}};
  EXPECT_EQ(format_preflight_summary(report), "[a.b] f: p\n  fix: r\n[c.d] g: q\n  fix: s");
  report.blocking_errors.clear();
  EXPECT_EQ(format_preflight_summary(report), "preflight succeeded");
}

}  // namespace
}  // namespace thandrosil
