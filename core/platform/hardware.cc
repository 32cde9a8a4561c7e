/*
 * Turns raw host facts into a hardware profile and moves it to and from JSON.
 * capture_run_environment queries the host and passes the results to make_hardware_profile, which
 * cleans them and computes the fingerprint last, from the cleaned fields. Equal cleaned facts
 * therefore give equal fingerprints.
 */
#include "core/platform/hardware.h"

#include <fmt/format.h>

#include "core/base/json_fields.h"
#include "core/base/result.h"
#include "core/base/utf8.h"
#include "core/platform/host.h"

namespace thandrosil {

std::optional<std::string> normalize_cpu_model(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  std::string joined;
  for (std::string_view word : split_unicode_whitespace(raw)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::string hardware_fingerprint(std::string_view os, std::string_view arch, std::uint64_t logical_cpus,
                                 std::optional<std::uint64_t> memory_mb, std::optional<std::string_view> cpu_model) {
  std::string text = "hw-v1";
  for (std::string_view part : {os, arch}) {
    // The separator keeps field borders in the hash: "ab" + "c" and "a" + "bc" would otherwise
    // give the same text. It is appended as a char, since a "\0" literal would append nothing.
    text += '\0';
    text += part;
  }
  text += '\0';
  text += std::to_string(logical_cpus);
  text += '\0';
  text += memory_mb ? std::to_string(*memory_mb) : std::string("unknown");
  text += '\0';
  text += cpu_model ? *cpu_model : std::string_view("unknown");
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : text) {
    // The cast stops bytes from 0x80 up being sign-extended where char is signed, which would flip
    // the upper hash bits and change stored fingerprints. The multiplication wraps modulo 2^64 by
    // design.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("hw-v1-{:016x}", hash);
}

HardwareProfile make_hardware_profile(std::string_view os, std::string_view arch, std::uint64_t logical_cpus,
                                      std::optional<std::uint64_t> memory_bytes,
                                      std::optional<std::string_view> raw_model) {
  HardwareProfile profile;
  profile.os = std::string(os);
  profile.arch = std::string(arch);
  profile.logical_cpus = logical_cpus == 0 ? 1 : logical_cpus;
  // Rounds down to whole MiB: 17179869184 bytes give 16384.
  if (memory_bytes) profile.physical_memory_mb = *memory_bytes >> 20;
  if (raw_model) profile.cpu_model = normalize_cpu_model(*raw_model);
  // Stays empty for a blank or invalid model too, so that hashes like an unknown one.
  std::optional<std::string_view> model;
  if (profile.cpu_model) model = *profile.cpu_model;
  profile.fingerprint =
      hardware_fingerprint(profile.os, profile.arch, profile.logical_cpus, profile.physical_memory_mb, model);
  return profile;
}

HardwareProfile capture_run_environment() {
  std::optional<std::string> model = platform::cpu_model_text();
  std::optional<std::string_view> raw;
  // A view into `model`, which must outlive the call below.
  if (model) raw = *model;
  // The platform the program is built for, not a query.
  return make_hardware_profile(kBuildOs, kBuildArch, platform::logical_cpu_count(), platform::physical_memory_bytes(),
                               raw);
}

void serialize_hardware_profile(const HardwareProfile& profile, std::string& out) {
  (void)json::write_record(out, profile);  // no numbers that could fail
}

TextResult<HardwareProfile> read_hardware_profile(const json::Value& value) {
  return json::read_record_as<HardwareProfile>(value);
}

}  // namespace thandrosil
