// The fuzz driver: every target of fuzz_targets() as one test, fed its seeds
// and then mutations of them (and of inputs it accepted) for a fixed count.
//
//   fuzz_tests                               every target with its check count
//   fuzz_tests --count=200000 --gtest_filter='*/fen'
//   fuzz_tests --seed=7                      another reproducible run
//   fuzz_tests --input=FILE --gtest_filter='*/fen'   one saved input, warnings shown
//
// A crash or sanitizer report ends the process; before it does, the input is
// saved as fuzz-crash-<target>.bin in the working folder, so it can be run
// again with --input and become a regression case. A broken round trip fails
// the test with the input, saved the same way.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "fuzz/fuzz_target.h"
#include "fuzz/mutator.h"

namespace thandrosil::fuzz {
namespace {

struct Options {
  std::optional<std::uint64_t> count;
  std::uint64_t seed = 1;
  std::optional<std::filesystem::path> input;
};

Options& options() {
  static Options o;
  return o;
}

// The input being read, for the crash handlers; set before each run.
const FuzzTarget* current_target = nullptr;
std::string current_input;

void save_current_input() {
  if (current_target == nullptr) return;
  char name[96];
  std::snprintf(name, sizeof name, "fuzz-crash-%.*s.bin", static_cast<int>(current_target->name.size()),
                current_target->name.data());
  if (FILE* out = std::fopen(name, "wb")) {
    std::fwrite(current_input.data(), 1, current_input.size(), out);
    std::fclose(out);
  }
  std::fprintf(stderr, "fuzz: the input that stopped target '%.*s' is saved as %s\n",
               static_cast<int>(current_target->name.size()), current_target->name.data(), name);
}

#if defined(__SANITIZE_ADDRESS__)
void install_crash_handlers() { __sanitizer_set_death_callback(save_current_input); }
#else
// Without the sanitizers a fault ends the process through a signal.
extern "C" void on_fatal_signal(int signal) {
  save_current_input();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void install_crash_handlers() {
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, on_fatal_signal);
}
#endif

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The seed files of a target: a file, every file of a folder, or "folder/*.ext".
std::vector<std::string> load_seeds(const FuzzTarget& target) {
  const std::filesystem::path root = THANDROSIL_SOURCE_DIR;
  std::vector<std::filesystem::path> files;
  for (const std::string& seed : target.seeds) {
    std::filesystem::path path = root / seed;
    std::string extension;
    if (path.filename().string().starts_with("*")) {
      extension = path.extension().string();
      path = path.parent_path();
    }
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension)) {
          files.push_back(entry.path());
        }
      }
    } else {
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());  // listing order is the file system's; runs must not depend on it
  std::vector<std::string> seeds;
  for (const auto& file : files) seeds.push_back(read_bytes(file));
  return seeds;
}

std::uint64_t target_seed(std::string_view name, std::uint64_t base) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
  return h ^ base;
}

// A folder of the target's own under the temporary folder, removed afterwards.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name) {
    path_ = std::filesystem::temp_directory_path() /
            ("thandrosil-fuzz-" + std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

// Test listings show the target, not its address (found by argument lookup).
void PrintTo(const FuzzTarget* target, std::ostream* out) { *out << target->name; }

namespace {

class Fuzz : public ::testing::TestWithParam<const FuzzTarget*> {
 protected:
  // Runs one input; false (after a test failure naming it) when a property broke.
  bool run_one(const FuzzTarget& target, const Scratch& scratch, std::string input, Verdict& verdict) {
    current_target = &target;
    current_input = std::move(input);
    verdict = target.run(current_input, scratch);
    if (!verdict.broken) return true;
    save_current_input();
    ADD_FAILURE() << "target " << target.name << ": " << *verdict.broken << "\ninput: \"" << escaped(current_input)
                  << "\"";
    return false;
  }
};

TEST_P(Fuzz, SurvivesMutatedInput) {
  const FuzzTarget& target = *GetParam();
  ScratchFolder folder(target.name);
  Scratch scratch(folder.path());
  Verdict verdict;

  if (options().input) {
    run_one(target, scratch, read_bytes(*options().input), verdict);
    std::cout << "input " << (verdict.accepted ? "accepted" : "refused") << "\n";
    return;
  }

  std::vector<std::string> pool = load_seeds(target);
  ASSERT_FALSE(pool.empty()) << "no seed files for " << target.name;
  std::size_t largest = 0;
  std::size_t seeds_accepted = 0;
  for (const std::string& seed : pool) {
    largest = std::max(largest, seed.size());
    if (!run_one(target, scratch, seed, verdict)) return;
    seeds_accepted += verdict.accepted;
  }
  // Seeds the reader refuses test nothing past its first check.
  ASSERT_GT(seeds_accepted, 0u) << "every seed of " << target.name << " is refused";

  const std::size_t seed_count = pool.size();
  constexpr std::size_t kPoolLimit = 256;
  Mutator mutator(target_seed(target.name, options().seed), target.tokens,
                  std::clamp<std::size_t>(largest * 2, 4096, 65536));
  const std::uint64_t count = options().count.value_or(target.check_count);
  std::uint64_t accepted = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string input = mutator.mutate(pool[mutator.below(pool.size())], pool);
    if (!run_one(target, scratch, input, verdict)) return;
    if (!verdict.accepted) continue;
    ++accepted;
    // Accepted inputs reach deeper into the reader than refused ones: keep
    // some, replacing older ones once the pool is full (seeds stay).
    if (pool.size() < kPoolLimit) {
      pool.push_back(current_input);
    } else {
      pool[seed_count + mutator.below(kPoolLimit - seed_count)] = current_input;
    }
  }
  current_target = nullptr;
  std::cout << "target " << target.name << ": " << count << " inputs, " << accepted << " accepted\n";
}

std::vector<const FuzzTarget*> all_targets() {
  std::vector<const FuzzTarget*> list;
  for (const FuzzTarget& target : fuzz_targets()) list.push_back(&target);
  return list;
}

INSTANTIATE_TEST_SUITE_P(Readers, Fuzz, ::testing::ValuesIn(all_targets()),
                         [](const ::testing::TestParamInfo<const FuzzTarget*>& param_info) {
                           return std::string(param_info.param->name);
                         });

// "--name=value" options of our own, taken out of argv before GoogleTest reads it.
bool take_option(std::string_view arg) {
  auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
    if (!arg.starts_with(name)) return std::nullopt;
    return arg.substr(name.size());
  };
  if (auto count = value_of("--count=")) {
    options().count = std::stoull(std::string(*count));
  } else if (auto seed = value_of("--seed=")) {
    options().seed = std::stoull(std::string(*seed));
  } else if (auto input = value_of("--input=")) {
    options().input = std::filesystem::path(std::string(*input));
  } else {
    return false;
  }
  return true;
}

}  // namespace
}  // namespace thandrosil::fuzz

int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (!thandrosil::fuzz::take_option(argv[i])) argv[kept++] = argv[i];
  }
  argc = kept;
  thandrosil::fuzz::install_crash_handlers();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
