/*
 * Settles where tournament folders live and how a run's folder is named. The root comes from the
 * documents folder, with the application data folder as fallback; a time stamp and a slug supply
 * text for names, and `choose_run_folder` numbers a name that is already taken. The functions
 * share no state.
 */
#include "gui/session/root.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/base/result.h"
#include "core/base/utf8.h"
#include "core/platform/files.h"
#include "core/platform/folders.h"

namespace thandrosil {
namespace {

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

TextResult<std::filesystem::path> application_data_folder() {
  Result<std::filesystem::path> home = platform::data_home_folder();
  if (!home) return tl::unexpected(home.error().payload_text());
  return *home / std::string(kApplicationIdentifier);
}

TextResult<TournamentsRoot> resolve_tournaments_root() {
  // The second member stays empty here and carries a note only for the fallback, so a caller can
  // tell which root was chosen.
  if (std::optional<std::filesystem::path> documents = platform::documents_folder()) {
    return TournamentsRoot{*documents / "Thandrosil" / "Tournaments", std::nullopt};
  }
  TextResult<std::filesystem::path> data = application_data_folder();
  if (!data)
    return tl::unexpected(fmt::format("cannot locate a writable application data directory: {}", data.error()));
  return TournamentsRoot{*data / "Tournaments", std::string(kAppDataRootNote)};
}

TextResult<std::string> run_folder_stamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto seconds_now = floor<seconds>(now);
  // `floor` rounds towards the past, so even half a second before 1970 becomes -1 and is refused;
  // truncation would let it through as 0.
  if (seconds_now < sys_seconds{}) return tl::unexpected(std::string("reading system time: the clock is before 1970"));
  const auto day = floor<days>(seconds_now);
  const year_month_day date{day};
  const hh_mm_ss time{seconds_now - day};
  // The time is UTC, as no zone is applied. Zero padding makes names sort by time: 6400 seconds
  // into a day gives 014640.
  return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

std::string run_folder_slug(std::optional<std::string_view> event) {
  std::string slug;
  if (event) {
    const std::string_view text = *event;
    // A separator is only remembered here and written before the next letter or digit, so runs
    // collapse and none leads or trails: " Zürich Cup #3" gives "z-rich-cup-3".
    bool separator_due = false;
    for (std::size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      // A sequence never takes an ASCII byte, so a broken one cannot hide a letter.
      const std::size_t length = decode_utf8(text, i).length;
      if (length == 1 && is_ascii_alnum(lead)) {
        if (separator_due && !slug.empty()) slug += '-';
        separator_due = false;
        slug += (lead >= 'A' && lead <= 'Z') ? static_cast<char>(lead - 'A' + 'a') : static_cast<char>(lead);
      } else {
        separator_due = true;
      }
      i += length;
      // One pass adds at most a hyphen and a character, so a slug of 47 can end at 49.
      if (slug.size() >= 48) break;
    }
  }
  return slug.empty() ? std::string("tournament") : slug;
}

// Creates nothing, so the answer repeats until the folder exists. With `name` and `name-2` taken
// it gives `name-3`.
std::filesystem::path choose_run_folder(const std::filesystem::path& root, std::string_view name) {
  std::filesystem::path candidate = root / std::string(name);
  for (std::uint64_t counter = 2; platform::entry_exists(candidate); ++counter) {
    candidate = root / fmt::format("{}-{}", name, counter);
  }
  return candidate;
}

bool is_absolute_output_path(std::string_view path) { return path.starts_with('/'); }

}  // namespace thandrosil
