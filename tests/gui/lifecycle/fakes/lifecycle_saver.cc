// Saves the lifecycle store of a folder over and over until it is killed:
// the crash test's child. Each save writes generation N everywhere (the
// draft, and every one of 20 presets), then "saved N" goes to standard
// output, so a reader of the file can tell a complete version by its
// agreeing generations, and knows the last one that was surely written.
//
//   lifecycle_saver FOLDER
//
// Starts from the generation the folder's store holds. Exit code 1 when the
// load or a save fails (its text on standard error).
#include <cstdio>
#include <string>

#include "gui/lifecycle/store.h"

namespace {

using thandrosil::lifecycle::JsonValue;
using thandrosil::lifecycle::LifecycleData;

JsonValue generation_value(std::uint64_t generation, std::size_t padding) {
  using thandrosil::json::Member;
  using thandrosil::json::Value;
  return JsonValue(Value::object({Member{"generation", Value::unsigned_integer(generation)},
                                  Member{"pad", Value::string(std::string(padding, 'x'))}}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lifecycle_saver FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  auto store = thandrosil::lifecycle::load_lifecycle_store(folder, folder);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  std::uint64_t generation = (*store)->read([](const LifecycleData& data) -> std::uint64_t {
    if (!data.draft) return 0;
    const auto& members = data.draft->config.value().as_object();
    return members.front().value.as_unsigned();
  });
  while (true) {
    ++generation;
    auto saved = (*store)->change([&](LifecycleData& data) {
      data.draft = thandrosil::lifecycle::SetupDraft{generation_value(generation, 4096), 1};
      data.presets.clear();
      for (int i = 0; i < 20; ++i) {
        data.presets.push_back({"preset " + std::to_string(i), generation_value(generation, 512), 1});
      }
    });
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
    std::printf("saved %llu\n", static_cast<unsigned long long>(generation));
    std::fflush(stdout);
  }
}
