// The readers the fuzz driver feeds: one entry per reader of outside text.
//
// Adding a reader is one entry in the table of targets.cc: a name, its seed
// files (small real inputs under tests/), words worth inserting, the count a
// check run takes, and a function that reads one input and checks what holds
// for every input (no crash, no sanitizer report: the driver sees those) and,
// where the reader has one, a round trip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thandrosil::fuzz {

// A folder of the target's own for readers that take a path; emptied by the
// driver's owner, not between inputs.
class Scratch {
 public:
  explicit Scratch(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }
  // Writes `bytes` to the named file of the folder, replacing it; its path.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path folder_;
};

// What one input did: whether the reader accepted it (accepted inputs join
// the pool the driver mutates), and the text of a broken property if one was.
struct Verdict {
  bool accepted = false;
  std::optional<std::string> broken;
};

struct FuzzTarget {
  std::string_view name;
  std::vector<std::string> seeds;  // files, folders or "folder/*.ext", relative to the source tree
  std::uint64_t check_count = 0;   // inputs of a run in scripts/check
  std::function<Verdict(std::string_view input, const Scratch& scratch)> run;
  std::vector<std::string_view> tokens;  // the reader's own words
};

// Every target, in a fixed order.
const std::vector<FuzzTarget>& fuzz_targets();

// The input as C++ string literal text (printable ASCII kept, the rest escaped).
std::string escaped(std::string_view bytes);

}  // namespace thandrosil::fuzz
