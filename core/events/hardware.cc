/*
 * Builds the HardwareProfile of the machine a run executes on, and writes and reads it as JSON.
 * capture_run_environment gathers the platform's values and make_hardware_profile cleans them,
 * then hashes the cleaned values into the fingerprint, so the fingerprint has to come last.
 * Reading takes the stored fingerprint as it stands and does not compute it again.
 */
#include "core/events/hardware.h"

#include <fmt/format.h>

#include "core/base/json_object.h"
#include "core/base/utf8.h"
#include "core/platform/host.h"

namespace thandrosil {

// Rejoins the words with single spaces, so "  Foo   CPU " becomes "Foo CPU". Invalid UTF-8 and
// blank text both give nothing, so a returned model is never empty.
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
    // The NUL keeps neighbouring parts apart: without it "ab" + "c" and "a" + "bc" would hash
    // alike. It is appended as a char because the literal "\0" would append nothing.
    text += '\0';
    text += part;
  }
  text += '\0';
  text += std::to_string(logical_cpus);
  text += '\0';
  text += memory_mb ? std::to_string(*memory_mb) : std::string("unknown");
  text += '\0';
  text += cpu_model ? *cpu_model : std::string_view("unknown");
  // 64-bit FNV-1a: xor first, then multiply, wrapping modulo 2^64. Any change to the parts, their
  // order or these steps changes the fingerprints of unchanged machines.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would otherwise sign-extend and flip the upper
    // bits of the hash.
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
  // The shift rounds down to whole MiB: 1572864 bytes (1.5 MiB) gives 1.
  if (memory_bytes) profile.physical_memory_mb = *memory_bytes >> 20;
  if (raw_model) profile.cpu_model = normalize_cpu_model(*raw_model);
  // Views the string inside profile, which stays in place until the hash is done.
  std::optional<std::string_view> model;
  if (profile.cpu_model) model = *profile.cpu_model;
  profile.fingerprint =
      hardware_fingerprint(profile.os, profile.arch, profile.logical_cpus, profile.physical_memory_mb, model);
  return profile;
}

HardwareProfile capture_run_environment() {
  std::optional<std::string> model = platform::cpu_model_text();
  std::optional<std::string_view> raw;
  if (model) raw = *model;
  // The platform the program is built for, not a query.
  return make_hardware_profile("linux", "x86_64", platform::logical_cpu_count(), platform::physical_memory_bytes(),
                               raw);
}

void serialize_hardware_profile(const HardwareProfile& profile, std::string& out) {
  json::ObjectWriter w(out);
  w.text("os", profile.os);
  w.text("arch", profile.arch);
  w.unsigned_number("logical_cpus", profile.logical_cpus);
  w.present("physical_memory_mb", profile.physical_memory_mb, json::write_unsigned);
  w.present("cpu_model", profile.cpu_model, json::write_string);
  w.text("fingerprint", profile.fingerprint);
  (void)w.close();  // no numbers that could fail
}

json::Read<HardwareProfile> read_hardware_profile(const json::Value& value) {
  using json::Missing;
  // A field's position here is the index the switch below receives, so both must change together;
  // the default case takes index 5, the fingerprint.
  static constexpr json::FieldRule kFields[] = {
      {"os"}, {"arch"}, {"logical_cpus"}, {"physical_memory_mb", Missing::Absent}, {"cpu_model", Missing::Absent},
      {"fingerprint"},
  };
  static constexpr json::RecordShape kShape{"HardwareProfile", kFields};
  HardwareProfile profile;
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    switch (i) {
      case 0: return json::assign(profile.os, json::read_text(v));
      case 1: return json::assign(profile.arch, json::read_text(v));
      case 2: return json::assign(profile.logical_cpus, json::read_usize(v));
      case 3: return json::assign(profile.physical_memory_mb, json::read_optional(v, json::read_u64));
      case 4: return json::assign(profile.cpu_model, json::read_optional(v, json::read_text));
      default: return json::assign(profile.fingerprint, json::read_text(v));
    }
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return profile;
}

}  // namespace thandrosil
