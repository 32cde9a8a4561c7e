/*
 * Checks one configuration record rule by rule and turns the first broken rule into a
 * configuration error; a passing check returns an empty success. The human-tournament check is the
 * widest: it runs the tie-break, points and FIDE Dutch checks in turn, stopping at the first
 * failure, then validates the players one by one. Only when all of that passes does it build a
 * sort key per player and return a sorted copy of the list. Names are lower-cased through Unicode
 * tables for that sort, so case does not affect seeding. The only state kept between calls is the
 * locale handle used for case mapping.
 */
#include "core/config/checks.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/utf8.h"

namespace thandrosil {

namespace {

Error check_error(std::string message) { return Error::config(std::move(message)); }

bool contains(const std::vector<TieBreakCriterion>& list, TieBreakCriterion c) {
  return std::find(list.begin(), list.end(), c) != list.end();
}

// Characters that case mapping looks through when it decides whether a
// capital sigma ends a word: apostrophes, word-inner punctuation, modifier
// letters and symbols, combining marks and format characters (the ranges
// that occur in names; the Unicode property has more).
bool is_case_ignorable(char32_t c) {
  // Isolated code points are listed here; contiguous blocks are tested as inclusive ranges after
  // the switch.
  switch (c) {
    case 0x27:
    case 0x2e:
    case 0x3a:
    case 0x5e:
    case 0x60:
    case 0xa8:
    case 0xad:
    case 0xaf:
    case 0xb4:
    case 0xb7:
    case 0xb8:
    case 0x374:
    case 0x375:
    case 0x37a:
    case 0x384:
    case 0x385:
    case 0x387:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xfe13:
    case 0xfe52:
    case 0xfe55:
    case 0xfeff:
    case 0xff07:
    case 0xff0e:
    case 0xff1a:
      return true;
    default:
      break;
  }
  return (c >= 0x2b0 && c <= 0x36f) || (c >= 0x483 && c <= 0x489) || (c >= 0x1ab0 && c <= 0x1aff) ||
         (c >= 0x1dc0 && c <= 0x1dff) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x20d0 && c <= 0x20ff) || (c >= 0xfe00 && c <= 0xfe0f) ||
         (c >= 0xfe20 && c <= 0xfe2f);
}

// The Unicode lower-case form of a text. The C.UTF-8 locale carries the
// Unicode case tables; the mapping that grows a character and the one that
// depends on its neighbours (a capital sigma ending a word) are added here.
std::string to_lower_unicode(std::string_view text) {
  // Created on the first call and kept for the life of the process, so later calls share one
  // handle. It is null when the system has no such locale, and then only ASCII letters are mapped.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  const auto lower_of = [](char32_t cp) {
    char32_t lower = cp;
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') lower = cp - 'A' + 'a';
    } else if (utf8 != static_cast<locale_t>(nullptr)) {
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    }
    // A mapping result outside the Unicode range or among the surrogates cannot be encoded as
    // UTF-8, so the character is kept as it was.
    if (lower > 0x10ffff || (lower >= 0xd800 && lower <= 0xdfff)) lower = cp;
    return lower;
  };
  // A letter counts as cased if either mapping changes it or the locale classes it as upper or
  // lower. The class tests catch letters that have a case but no counterpart to map to.
  const auto is_cased = [&](char32_t cp) {
    if (utf8 == static_cast<locale_t>(nullptr)) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    return lower_of(cp) != cp || static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8)) != cp ||
           iswlower_l(static_cast<wint_t>(cp), utf8) || iswupper_l(static_cast<wint_t>(cp), utf8);
  };
  // The whole text is decoded first because a capital sigma has to look at characters on both
  // sides of it.
  const std::vector<char32_t> points = utf8_code_points(text);
  std::string out;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const char32_t cp = points[k];
    // The locale call returns a single character, so this one-to-two expansion has to be written
    // out by hand.
    if (cp == 0x130) {  // capital I with dot above: "i" followed by a combining dot above
      out += 'i';
      append_utf8(out, 0x307);
      continue;
    }
    if (cp == 0x3a3) {  // capital sigma: final form after a cased letter, unless one follows
      // After the two scans, `before - 1` and `after` index the nearest characters that are not
      // ignorable, if there are any. In "ΟΔΟΣ" the sigma is at k = 3: before = 3 finds a cased
      // omicron and after = 4 is the end, so the final form 0x3c2 is written. In "ΣΑ" before is 0,
      // so 0x3c3 is written.
      std::size_t before = k;
      while (before > 0 && is_case_ignorable(points[before - 1])) --before;
      std::size_t after = k + 1;
      while (after < points.size() && is_case_ignorable(points[after])) ++after;
      const bool word_final =
          before > 0 && is_cased(points[before - 1]) && !(after < points.size() && is_cased(points[after]));
      append_utf8(out, word_final ? 0x3c2 : 0x3c3);
      continue;
    }
    append_utf8(out, lower_of(cp));
  }
  return out;
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

bool is_federation_code(std::string_view text) {
  // The size is in bytes, which equals letters here because only ASCII letters pass the next test.
  // Both cases are accepted.
  if (text.size() != 3) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Seeding order: higher rating, then title (untitled last), then lower-cased
// name, then id, both compared as bytes.
struct SeedingKey {
  // The name is owned because it is a lower-cased copy, while `id` points into the configuration's
  // player list. A key must therefore not outlive that list, nor may the list change while keys
  // exist.
  std::uint32_t rating;
  std::size_t title;
  std::string name;
  const std::string* id;
};

}  // namespace

Result<void> validate_tie_breaks(const TournamentConfig& config) {
  // The policy in force is checked, not just a written section, so format defaults pass through
  // the same rules.
  const TieBreakPolicy policy = effective_tie_breaks(config);
  if (policy.mode == TieBreakMode::Shared && !policy.criteria.empty()) {
    return fail(check_error("tie-breaks: shared mode cannot list ordering criteria"));
  }
  // Each criterion is compared with those before it: for {Wins, Koya, Wins} the match is found at
  // i = 2, j = 0.
  for (std::size_t i = 0; i < policy.criteria.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (policy.criteria[j] == policy.criteria[i]) {
        return fail(check_error("tie-breaks: each criterion may appear only once"));
      }
    }
  }
  if (config.format == FormatKind::RoundRobin || config.format == FormatKind::DoubleRoundRobin) {
    if (contains(policy.criteria, TieBreakCriterion::BuchholzCut1) ||
        contains(policy.criteria, TieBreakCriterion::Buchholz)) {
      return fail(check_error("tie-breaks: Buchholz must not be used for round-robin formats"));
    }
  } else if (contains(policy.criteria, TieBreakCriterion::Koya)) {
    return fail(check_error("tie-breaks: Koya is only valid for round-robin formats"));
  }
  return {};
}

Result<void> check_points_values(const TournamentConfig& config) {
  // Standings add byes over up to 2^32 rounds and tie-breaks multiply such sums
  // by rounds again: a million points a bye keeps all of it far inside a double.
  constexpr double kLargestBye = 1'000'000.0;
  // The comparison is negated so that NaN fails too: every comparison with NaN is false. A plain
  // `> kLargestBye` test would let it through.
  if (!(std::fabs(config.swiss_bye) <= kLargestBye)) {
    return fail(check_error("swiss-bye must be a finite number of points from -1000000 to 1000000"));
  }
  return {};
}

Result<void> check_fide_dutch_settings(const TournamentConfig& config) {
  // The record's defaults are two games with repeat on, so a configuration must set both keys to
  // pass.
  if (config.games != 1 || config.repeat) {
    return fail(check_error("FIDE Dutch uses one game per pairing: set `games = 1` and `repeat = false`"));
  }
  if (config.reverse) return fail(check_error("FIDE Dutch assigns colours: set `reverse = false`"));
  constexpr double kEpsilon = 2.220446049250313e-16;
  // The tolerance admits 1.0 and the doubles right beside it; 0.5 fails, and so does NaN because
  // of the negated test.
  if (!(std::fabs(config.swiss_bye - 1.0) <= kEpsilon)) {
    return fail(check_error("FIDE Dutch pairing-allocated byes are worth one point: set `swiss-bye = 1`"));
  }
  return {};
}

Result<void> check_generated_openings_variant(const TournamentConfig& config) {
  // The order of these tests matters: `openings` must be known to be present before `genfens` is
  // read through it.
  if (config.variant == VariantKind::Standard || !config.openings || !config.openings->genfens) return {};
  return fail(check_error(
      fmt::format("`genfens` openings are standard-chess positions and cannot start games of variant `{0}`: give "
                  "`[openings]` a `file` of {0} positions, or leave `[openings]` out to play generated starts",
                  to_text(config.variant))));
}

Result<std::vector<HumanPlayerConfig>> validate_human_config(const TournamentConfig& config) {
  if (config.mode != TournamentMode::Human) {
    return fail(check_error("engine tournaments do not contain human players"));
  }
  if (auto tie_breaks = validate_tie_breaks(config); !tie_breaks) return fail(tie_breaks.error());
  if (auto points = check_points_values(config); !points) return fail(points.error());
  if (config.format != FormatKind::Swiss) {
    return fail(check_error("human mode currently supports format `swiss` only"));
  }
  if (config.pairing_system != SwissPairingSystem::FideDutch2026) {
    return fail(check_error("human Swiss requires pairing-system `fide-dutch-2026`"));
  }
  if (auto dutch = check_fide_dutch_settings(config); !dutch) return fail(dutch.error());
  if (config.player.size() < 2) return fail(check_error("at least two human players are required"));

  // Ids are compared byte for byte, so "a1" and "A1" are different players. A missing FIDE id is
  // skipped and never collides with another missing one.
  std::set<std::string> ids;
  std::set<std::uint64_t> fide_ids;
  for (const auto& player : config.player) {
    if (is_blank(player.id) || is_blank(player.name)) {
      return fail(check_error("every player needs a stable id and a name"));
    }
    if (!ids.insert(player.id).second) return fail(check_error(fmt::format("duplicate player id '{}'", player.id)));
    if (player.fide_id && !fide_ids.insert(*player.fide_id).second) {
      return fail(check_error(fmt::format("duplicate FIDE id {}", *player.fide_id)));
    }
    if (player.federation && !is_federation_code(*player.federation)) {
      return fail(check_error(fmt::format("player '{}': federation must be a three-letter code", player.name)));
    }
  }

  // Keys are computed once per player, so sorting does not lower-case names again at each
  // comparison.
  std::vector<SeedingKey> keys;
  keys.reserve(config.player.size());
  for (const auto& player : config.player) {
    keys.push_back(SeedingKey{player.rating,
                              player.title ? static_cast<std::size_t>(*player.title) : enum_count<PlayerTitle>(),
                              to_lower_unicode(player.name), &player.id});
  }
  // Indices are sorted instead of players: the configuration is read-only, and `keys[i]` must keep
  // matching `config.player[i]`.
  std::vector<std::size_t> order(config.player.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Ratings 2400 and 2350 are settled at once, and later fields count only on equality. Ids were
  // proved unique above, so no two players tie completely and the result does not depend on the
  // input order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const SeedingKey& x = keys[a];
    const SeedingKey& y = keys[b];
    if (x.rating != y.rating) return x.rating > y.rating;
    if (x.title != y.title) return x.title < y.title;
    if (x.name != y.name) return x.name < y.name;
    return *x.id < *y.id;
  });
  std::vector<HumanPlayerConfig> seeded;
  seeded.reserve(order.size());
  for (std::size_t i : order) seeded.push_back(config.player[i]);
  return seeded;
}

}  // namespace thandrosil
