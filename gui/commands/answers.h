// The answers of the commands that are records of no other folder: the
// lifecycle store's overview (with the run folders that did not read), and
// what a resume and an open of a run folder hand back. Each has its `write_json` (gui/records/conventions.h), so the
// table answers them as it answers every record.
//
// Plain values; pure functions: safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/json_text.h"
#include "core/base/result.h"
#include "gui/lifecycle/overview.h"
#include "gui/lifecycle/records.h"

namespace thandrosil {

namespace lifecycle {
// The store's compact form (gui/lifecycle/records.h); it cannot fail.
TextResult<> write_json(std::string& out, const LifecycleData& data);
// The overview's answer (gui/lifecycle/overview.h); it cannot fail.
TextResult<> write_json(std::string& out, const LifecycleOverview& overview);
}  // namespace lifecycle

namespace commands {

// `resume_tournament`: {"completed":…,"config":…}, keys in byte order.
struct ResumeAnswer {
  json::Value config;  // the configuration's JSON form
  std::uint64_t completed = 0;
};

// `open_tournament`: {"completed":…,"config":…,"status":…}, keys in byte order.
struct OpenAnswer {
  json::Value config;
  std::uint64_t completed = 0;
  std::string status;  // "empty", "unfinished" or "finished"
};

TextResult<> write_json(std::string& out, const ResumeAnswer& answer);
TextResult<> write_json(std::string& out, const OpenAnswer& answer);

}  // namespace commands
}  // namespace thandrosil
