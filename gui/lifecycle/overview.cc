#include "gui/lifecycle/overview.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/base/json_fields.h"

namespace thandrosil::lifecycle {

namespace {

// A history row as answered: the entry's own keys, then its error.
struct AnsweredEntry {
  HistoryEntry entry;
  std::optional<std::string> error;
};

template <json::RecordOf<AnsweredEntry> R, typename V>
void visit_fields(R& r, V&& v) {
  visit_fields(r.entry, v);
  v("error", r.error, json::kOmitted);
}

// The document's keys in its own table's order, the history given as rows.
struct AnsweredData {
  LifecycleData data;
  std::vector<AnsweredEntry> history;
};

template <json::RecordOf<AnsweredData> R, typename V>
void visit_fields(R& a, V&& v) {
  visit_fields(a.data, [&](std::string_view key, const auto& field, unsigned rule = json::kPlain) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::vector<HistoryEntry>>) {
      v(key, a.history, rule);
    } else {
      v(key, field, rule);
    }
  });
}

}  // namespace

}  // namespace thandrosil::lifecycle

namespace thandrosil {
template <>
struct json::RecordName<lifecycle::AnsweredEntry> {
  static constexpr std::string_view value = "HistoryEntry";
};
template <>
struct json::RecordName<lifecycle::AnsweredData> {
  static constexpr std::string_view value = "LifecycleData";
};
}  // namespace thandrosil

namespace thandrosil::lifecycle {

std::string write_lifecycle_overview(const LifecycleOverview& overview) {
  AnsweredData answer{overview.data, {}};
  answer.data.history.clear();
  auto row = [&](const HistoryEntry& entry) {
    const auto found = overview.errors.find(entry.run_dir);
    answer.history.push_back(
        {entry, found == overview.errors.end() ? std::nullopt : std::optional<std::string>(found->second)});
  };
  for (const HistoryEntry& entry : overview.data.history) row(entry);
  for (const HistoryEntry& entry : overview.unread) row(entry);
  // The stored history is already newest first; a stable sort keeps it so
  // and puts each unread folder after the stored entries of its time.
  std::stable_sort(answer.history.begin(), answer.history.end(), [](const AnsweredEntry& a, const AnsweredEntry& b) {
    return a.entry.updated_ms > b.entry.updated_ms;
  });
  std::string out;
  // No floating-point field: the write cannot fail (records.cc).
  (void)json::write_record(out, answer, json::Form{Layout::Compact});
  return out;
}

}  // namespace thandrosil::lifecycle
