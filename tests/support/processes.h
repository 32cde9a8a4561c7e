// What /proc tells of other processes, for tests that check who still runs
// after a program of ours has ended.
//
// A process is marked by its number and its start time, so a number given to
// a new process meanwhile is never taken for the old one still running.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace thandrosil::testing {

// The fields of /proc/<pid>/stat these tests read.
struct ProcessStat {
  char state = '?';  // 'Z' for a zombie
  int parent = 0;
  int group = 0;
  std::uint64_t start_time = 0;  // in clock ticks since boot
};

inline std::optional<ProcessStat> process_stat(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The name in parentheses may hold spaces and parentheses: read after the last ')'.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 > text.size()) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 2));
  ProcessStat stat;
  std::string skip;
  fields >> stat.state >> stat.parent >> stat.group;
  // Fields 6 to 21 lie between the group (5) and the start time (22).
  for (int field = 6; field <= 21; ++field) fields >> skip;
  fields >> stat.start_time;
  if (!fields) return std::nullopt;
  return stat;
}

struct ProcessMark {
  int pid = 0;
  std::uint64_t start_time = 0;
};

inline std::optional<ProcessMark> mark_process(int pid) {
  const std::optional<ProcessStat> stat = process_stat(pid);
  if (!stat) return std::nullopt;
  return ProcessMark{pid, stat->start_time};
}

// Gone, a zombie (killed, waiting for whoever adopted it), or its number now
// names another process.
inline bool process_ended(const ProcessMark& mark) {
  const std::optional<ProcessStat> stat = process_stat(mark.pid);
  return !stat || stat->state == 'Z' || stat->start_time != mark.start_time;
}

// Every process of the system that is not a zombie and passes `keep`.
template <typename Keep>
std::vector<int> live_processes(Keep keep) {
  std::vector<int> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    const std::optional<ProcessStat> stat = process_stat(pid);
    if (stat && stat->state != 'Z' && keep(pid, *stat)) out.push_back(pid);
  }
  return out;
}

// The running children of a process.
inline std::vector<int> children_of(int parent) {
  return live_processes([parent](int, const ProcessStat& stat) { return stat.parent == parent; });
}

// The running members of a process group.
inline std::vector<int> group_members(int group) {
  return live_processes([group](int, const ProcessStat& stat) { return stat.group == group; });
}

}  // namespace thandrosil::testing
