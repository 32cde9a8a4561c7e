#include "core/openings/pgn_output.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/decimal.h"
#include "core/base/path_text.h"
#include "core/base/utf8.h"
#include "core/platform/files.h"

namespace thandrosil {

namespace {

constexpr std::size_t kLineWidth = 80;

// Tag values live between double quotes on one line: a line break would cut
// the tag in two, so every CR and LF becomes a blank.
std::string single_line(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// Event, Site, White and Black: backslashes doubled, then double quotes escaped.
std::string escape_tag(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : single_line(value)) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

void add_tag(std::string& out, std::string_view name, std::string_view value) {
  out += '[';
  out += name;
  out += " \"";
  out += single_line(value);
  out += "\"]\n";
}

// A brace comment ends at the first closing brace, so engine text (the
// principal variation) may hold neither brace; line breaks become blanks.
std::string comment_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '{' || c == '}') continue;
    out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out;
}

std::optional<std::string_view> termination_tag(TerminationReason reason) {
  switch (reason) {
    case TerminationReason::DrawAdjudication:
    case TerminationReason::ResignAdjudication:
    case TerminationReason::TbAdjudication:
    case TerminationReason::MaxMoves:
    case TerminationReason::OperatorDecision:
      return "adjudication";
    case TerminationReason::TimeForfeit:
      return "time forfeit";
    case TerminationReason::IllegalMove:
    case TerminationReason::ProtocolViolation:
      return "rules infraction";
    case TerminationReason::EngineCrash:
    case TerminationReason::EngineStall:
      return "abandoned";
    case TerminationReason::Unterminated:
      return "unterminated";
    default:
      return std::nullopt;
  }
}

// The fullmove number of the start FEN's sixth field, 1 when there is none or
// it does not read as an unsigned 32-bit number (an optional "+" allowed).
std::uint32_t first_move_number(const std::optional<std::string>& start_fen) {
  if (!start_fen) return 1;
  auto fields = split_unicode_whitespace(*start_fen);
  if (fields.size() < 6) return 1;
  return parse_decimal_u32(fields[5]).value_or(1);
}

// "+3M", "-0.35", "?": from the mover's point of view.
std::string score_text(const EvalInfo& eval, bool negate) {
  if (eval.mate) {
    std::int64_t mate = negate ? -std::int64_t{*eval.mate} : std::int64_t{*eval.mate};
    return fmt::format("{:+}M", mate);
  }
  if (eval.score_cp) {
    std::int64_t cp = negate ? -std::int64_t{*eval.score_cp} : std::int64_t{*eval.score_cp};
    return fmt::format("{:+.2f}", static_cast<double>(cp) / 100.0);
  }
  return "?";
}

std::string move_comment(const PgnHeader& header, const PlyRecord& ply) {
  if (ply.book) return "{book}";
  std::string seconds = fmt::format("{:.2f}", static_cast<double>(ply.ms_used) / 1000.0);
  if (!ply.eval) return fmt::format("{{{}s}}", seconds);
  const EvalInfo& eval = *ply.eval;
  // An engine that reports from White's side is turned to the mover's side;
  // White's own moves already are.
  bool negate = ply.side == Side::Black && header.white_pov.black;
  std::string score = score_text(eval, negate);
  std::string pv = header.pgn_pv && eval.pv ? " pv " + comment_safe(*eval.pv) : std::string();
  if (eval.depth) return fmt::format("{{{}/{} {}s{}}}", score, *eval.depth, seconds, pv);
  return fmt::format("{{{} {}s{}}}", score, seconds, pv);
}

std::string local_date() {
  std::time_t now = std::time(nullptr);
  return fmt::format("{:%Y.%m.%d}", fmt::localtime(now));
}

// Creates the parent folders, then appends the whole text with unbuffered
// writes, so every failure is seen at the write that caused it, and named
// with its step and file ("writing {path}: {cause}"). The platform layer
// opens close-on-exec, so engines started later never inherit the descriptor.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view text) {
  const auto at = [](const Error& e, std::string_view step, const std::filesystem::path& file) {
    return fail(e.with_context(fmt::format("{} {}", step, path_text(file))));
  };
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = platform::create_folders(parent); !made) return at(made.error(), "creating", parent);
  }
  Result<platform::File> file = platform::open_append(path);
  if (!file) return at(file.error(), "opening", path);
  if (auto wrote = file->write_all(text); !wrote) return at(wrote.error(), "writing", path);
  if (auto closed = file->close(); !closed) return at(closed.error(), "closing", path);
  return {};
}

}  // namespace

void wrap_pgn_lines(std::string& output, std::string& line, std::string_view piece) {
  if (piece.size() > kLineWidth && piece.find(' ') != std::string_view::npos) {
    std::size_t start = 0;
    for (;;) {
      std::size_t blank = piece.find(' ', start);
      std::string_view part = piece.substr(start, blank == std::string_view::npos ? piece.npos : blank - start);
      wrap_pgn_lines(output, line, part);
      if (blank == std::string_view::npos) return;
      start = blank + 1;
    }
  }
  if (line.empty()) {
    line = piece;
  } else if (line.size() + 1 + piece.size() <= kLineWidth) {
    line += ' ';
    line += piece;
  } else {
    output += line;
    output += '\n';
    line = piece;
  }
}

std::string write_pgn_game(const PgnHeader& header, const GameRecord& record) {
  std::string_view result = result_token(record.result.outcome);
  std::string out;
  add_tag(out, "Event", escape_tag(header.event));
  add_tag(out, "Site", escape_tag(header.site));
  add_tag(out, "Date", local_date());
  add_tag(out, "Round", fmt::format("{}", record.spec.round));
  add_tag(out, "White", escape_tag(record.white_name));
  add_tag(out, "Black", escape_tag(record.black_name));
  add_tag(out, "Result", result);
  add_tag(out, "GameNumber", fmt::format("{}", record.spec.game));
  if (record.chess960) add_tag(out, "Variant", "Fischerandom");
  if (record.start_fen) {
    add_tag(out, "SetUp", "1");
    add_tag(out, "FEN", *record.start_fen);
  }
  if (record.white_time_control == record.black_time_control) {
    add_tag(out, "TimeControl", format_pgn_time_control(record.white_time_control));
  } else {
    add_tag(out, "WhiteTimeControl", format_pgn_time_control(record.white_time_control));
    add_tag(out, "BlackTimeControl", format_pgn_time_control(record.black_time_control));
  }
  add_tag(out, "PlyCount", fmt::format("{}", record.plies.size()));
  if (auto termination = termination_tag(record.result.reason)) add_tag(out, "Termination", *termination);
  if (record.spec.opening && record.spec.opening->fen && !record.start_fen) {
    add_tag(out, "OpeningFEN", *record.spec.opening->fen);
  }
  if (header.armageddon || record.spec.armageddon) add_tag(out, "Armageddon", "1");
  out += '\n';

  std::string line;
  std::uint64_t number = first_move_number(record.start_fen);
  bool first = true;
  for (const PlyRecord& ply : record.plies) {
    std::string piece;
    if (ply.side == Side::White)
      piece = fmt::format("{}. ", number);
    else if (first)
      piece = fmt::format("{}... ", number);
    piece += ply.san;
    piece += ' ';
    piece += move_comment(header, ply);
    wrap_pgn_lines(out, line, piece);
    if (ply.side == Side::Black) ++number;
    first = false;
  }
  wrap_pgn_lines(out, line, fmt::format("{{{}}} {}", comment_safe(describe_game_result(record.result)), result));
  if (!line.empty()) {
    out += line;
    out += '\n';
  }
  out += '\n';
  return out;
}

std::string write_epd_result(const GameRecord& record) {
  const auto fields = split_unicode_whitespace(record.final_fen);
  const std::size_t kept = std::min<std::size_t>(fields.size(), 4);
  std::string out = fmt::format("{}", fmt::join(fields.begin(), fields.begin() + kept, " "));
  out += fmt::format(" c0 \"{} {}\";\n", result_token(record.result.outcome), describe_game_result(record.result));
  return out;
}

Result<void> append_pgn_game(const std::filesystem::path& path, const PgnHeader& header, const GameRecord& record) {
  return append_to_file(path, write_pgn_game(header, record));
}

Result<void> append_epd_result(const std::filesystem::path& path, const GameRecord& record) {
  return append_to_file(path, write_epd_result(record));
}

}  // namespace thandrosil
