// The hardware profile: on what machine a run was played, with a fingerprint
// that stays equal while the processor count, memory size and processor model
// stay equal.
//
// Captured afresh at every start of a run (and by the preflight and
// compliance reports); the log carries it as "hardware" of
// "run_environment_captured". Its JSON form and the fingerprint rule ("hw-v1")
// are stored on disk and compared across runs: never change them. It lives
// beside the host facts it is made of, below the compliance test and the event
// log that both carry it. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_keys.h"
#include "core/base/json_record.h"
#include "core/base/result.h"

namespace thandrosil {

// The operating system and processor architecture this program is built for,
// as the hardware profile and the program's platform text ("linux-x86_64") name them.
inline constexpr std::string_view kBuildOs = "linux";
inline constexpr std::string_view kBuildArch = "x86_64";

struct HardwareProfile {
  std::string os;                                   // "linux"
  std::string arch;                                 // "x86_64"
  std::uint64_t logical_cpus = 1;                   // at least 1
  std::optional<std::uint64_t> physical_memory_mb;  // bytes >> 20; absent when unknown
  std::optional<std::string> cpu_model;             // white space normalised; absent when unknown or blank
  std::string fingerprint;                          // "hw-v1-" and 16 lower-case hex digits

  friend bool operator==(const HardwareProfile&, const HardwareProfile&) = default;
};

// The key table: memory and model left out when absent; the fingerprint is any text on reading.
template <json::RecordOf<HardwareProfile> R, typename V>
void visit_fields(R& p, V&& v) {
  v("os", p.os);
  v("arch", p.arch);
  v("logical_cpus", p.logical_cpus, json::kUsize);
  v("physical_memory_mb", p.physical_memory_mb, json::kOmitted);
  v("cpu_model", p.cpu_model, json::kOmitted);
  v("fingerprint", p.fingerprint);
}
template <>
struct json::RecordName<HardwareProfile> {
  static constexpr std::string_view value = "HardwareProfile";
};

// The host's profile now. Never fails; what cannot be learnt is left absent.
HardwareProfile capture_run_environment();

// The profile of the given raw facts (the pure part of the capture): a count
// of 0 becomes 1, memory bytes become whole MiB, the model is normalised.
HardwareProfile make_hardware_profile(std::string_view os, std::string_view arch, std::uint64_t logical_cpus,
                                      std::optional<std::uint64_t> memory_bytes,
                                      std::optional<std::string_view> raw_model);

// The model's words joined by single spaces (Unicode white space); nothing
// when the text is not valid UTF-8 or holds no word.
std::optional<std::string> normalize_cpu_model(std::string_view raw);

// "hw-v1-" + FNV-1a 64 of "hw-v1", os, arch, cpus, memory, model with a NUL
// before each of the five values ("unknown" for an absent memory or model).
std::string hardware_fingerprint(std::string_view os, std::string_view arch, std::uint64_t logical_cpus,
                                 std::optional<std::uint64_t> memory_mb, std::optional<std::string_view> cpu_model);

// The table's object (it cannot fail).
void serialize_hardware_profile(const HardwareProfile& profile, std::string& out);
// The strict reader of the table ("struct HardwareProfile", 6 elements).
TextResult<HardwareProfile> read_hardware_profile(const json::Value& value);

}  // namespace thandrosil
