// The manager's reaction time as the engine transcripts show it: from one
// engine's "bestmove" to the opponent's next "go" on the same worker.
//
// Transcript lines start with a local "HH:MM:SS.mmm" stamp, so the gaps are
// whole milliseconds; a run that crosses midnight gives one wrong gap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace thandrosil::bench {

// Milliseconds since midnight of a transcript line's stamp; -1 for a line too short.
inline std::int64_t transcript_stamp_ms(const std::string& line) {
  if (line.size() < 12) return -1;
  const int h = std::atoi(line.substr(0, 2).c_str()), m = std::atoi(line.substr(3, 2).c_str());
  const int s = std::atoi(line.substr(6, 2).c_str()), ms = std::atoi(line.substr(9, 3).c_str());
  return ((h * 60 + m) * 60 + s) * 1000LL + ms;
}

// Every gap from one engine's "bestmove" to the other's next "go" on one
// worker, when only a "position" line came between (a game in progress).
// `engines` are the transcript names of the two engines.
inline std::vector<std::int64_t> move_to_go_gaps(const std::filesystem::path& transcripts,
                                                 const std::vector<std::string>& engines, std::uint64_t worker) {
  struct Line {
    std::int64_t ms;
    std::size_t engine;
    std::string text;
  };
  std::vector<Line> lines;
  for (std::size_t engine = 0; engine < engines.size(); ++engine) {
    std::ifstream in(transcripts / (engines[engine] + "-worker" + std::to_string(worker) + ".log"));
    for (std::string line; std::getline(in, line);) {
      if (line.find(" << bestmove") != std::string::npos || line.find(" >> ") != std::string::npos) {
        lines.push_back({transcript_stamp_ms(line), engine, line.substr(13)});
      }
    }
  }
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.ms < b.ms; });
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].text.starts_with("<< bestmove")) continue;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j].engine == lines[i].engine) continue;
      if (lines[j].text.starts_with(">> position")) continue;
      if (lines[j].text.starts_with(">> go")) gaps.push_back(lines[j].ms - lines[i].ms);
      break;
    }
  }
  return gaps;
}

}  // namespace thandrosil::bench
