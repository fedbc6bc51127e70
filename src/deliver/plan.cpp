// The folder plan: which images of a folder are still being written, new,
// edited or already delivered, and how they compare with the client's kept
// photos. Successive plans of one folder (the UI asks every two seconds) compare
// their listings to tell files that are still being written.
#include <fmt/format.h>

#include <mutex>
#include <unordered_set>

#include "deliver/deliver_internal.hpp"
#include "deliver/plan_cache.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace deliver {
namespace fs = std::filesystem;

namespace {

// The age a file must reach before it can be stable: 2999 ms is too young, 3000 ms is enough.
constexpr std::int64_t kSettleMillis = 3000;
// An entry exactly this old has already expired, because the cache compares with greater or equal.
constexpr long long kCacheSeconds = 600;

// The last listing of every planned folder, behind the snapshot lock.
struct FolderSnapshots {
  std::mutex lock;
  // Keyed by the path as planned, not its canonical form, so a folder reached through a link has a
  // history of its own.
  std::map<fs::path, std::map<std::string, FileStamp>> listings;
};

FolderSnapshots& folder_snapshots() {
  static FolderSnapshots snapshots;
  return snapshots;
}

// For /a/b/c/d/e/ the names are a to e and the label is …/c/d/e. With three names or fewer the
// path is shown whole, as /Users/me/Shoot is.
std::string plan_label(const fs::path& folder, bool is_shoot_folder) {
  if (is_shoot_folder) return kept::folder_label(folder);
  std::vector<std::string> names;
  for (const auto& part : folder) {
    // A trailing slash yields an empty last part, which would otherwise take the place of one of
    // the three names.
    if (part.empty() || part == "." || part == ".." || part == folder.root_name() || part == folder.root_directory()) {
      continue;
    }
    names.push_back(platform::path_to_text(part));
  }
  if (names.size() <= 3) return platform::path_to_text(folder);
  return fmt::format("…/{}/{}/{}", names[names.size() - 3], names[names.size() - 2], names[names.size() - 1]);
}

// Marks each row stable when it is old enough, not empty and unchanged since
// the previous plan of the folder, then makes this listing the previous one.
void settle_rows(const fs::path& folder, std::vector<ListingRow>& rows, std::int64_t now) {
  auto& snapshots = folder_snapshots();
  // Held across comparing and replacing, so two plans of one folder cannot mix their listings.
  std::lock_guard guard(snapshots.lock);
  // A folder planned for the first time gets an empty listing here, and then none of its rows has
  // an earlier stamp to differ from.
  auto& previous = snapshots.listings[folder];
  for (auto& row : rows) {
    const std::int64_t age = now - row.modified;
    // A modified time ahead of the clock counts as old enough; otherwise such a file would stay in
    // writing until the clock caught up.
    const bool aged = age < 0 || age >= kSettleMillis;
    const auto before = previous.find(row.relative_path);
    const bool unchanged = before == previous.end() || before->second == FileStamp{row.size, row.modified};
    row.stable = aged && row.size > 0 && unchanged;
  }
  // Must follow the loop, which still reads the old stamps through this reference. Files that have
  // gone drop out of the history here.
  previous = listing_to_map(rows);
}

// Returns data only when both calls succeed, so a failure leaves the caller nothing to cache. The
// time passed in was read before the calls, so an entry's age includes the fetch itself.
std::expected<CachedPlanData, std::string> fetch_plan_data(const PlanService& service,
                                                           std::chrono::steady_clock::time_point now) {
  auto selections = service.fetch_selections();
  if (!selections) return std::unexpected(selections.error());
  auto deliveries = service.list_deliveries();
  if (!deliveries) return std::unexpected(deliveries.error());
  CachedPlanData data{selection_keep_names(*selections), {}, now};
  const auto list = deliveries->is_object() ? deliveries->find("deliveries") : deliveries->end();
  if (list != deliveries->end() && list->is_array()) {
    for (const auto& element : *list) {
      if (!element.is_object()) continue;
      const auto name = element.find("original_filename");
      // Lower-case stems let a delivered img_1.JPG match a local IMG_1.jpg.
      if (name != element.end() && name->is_string()) data.delivered_stems.insert(lower_stem(name->get<std::string>()));
    }
  }
  return data;
}

}  // namespace

void reset_plan_state() {
  // The cache lock is released again before the snapshot lock is taken, so the two are not nested.
  clear_plan_data();
  auto& snapshots = folder_snapshots();
  std::lock_guard guard(snapshots.lock);
  snapshots.listings.clear();
}

// Lists and settles the folder's files, obtains the service data from cache or by fetching, then
// sorts each row into writing, new, edited or delivered. A folder that does not exist still gives
// a plan, with no rows but with the missing photos filled in.
std::expected<FolderPlan, std::string> plan_folder_using(const PlanService& service, const PlanClock& given_clock,
                                                         std::string_view project_id, std::string_view title,
                                                         const std::optional<std::string>& folder, bool refresh) {
  // Needed even when another folder is given, because the plan tells whether the two are the same;
  // a failure here fails the plan.
  auto kept_folder = kept::resolve_kept_folder(project_id, title);
  if (!kept_folder) return std::unexpected(kept_folder.error());
  const fs::path planned = folder ? fs::path(*folder) : *kept_folder;
  PlanClock clock = given_clock;
  if (!clock.now_millis) clock.now_millis = [] { return modified_millis(std::chrono::system_clock::now()); };
  if (!clock.monotonic) clock.monotonic = [] { return std::chrono::steady_clock::now(); };

  FolderPlan plan;
  plan.folder = platform::path_to_text(planned);
  plan.is_shoot_folder = is_same_folder(planned, *kept_folder);
  plan.label = plan_label(planned, plan.is_shoot_folder);
  std::error_code ec;
  plan.exists = fs::is_directory(planned, ec);

  std::vector<ListingRow> rows;
  if (plan.exists) {
    const std::int64_t now = clock.now_millis();
    rows = list_folder_images(planned);
    settle_rows(planned, rows, now);
  }

  std::optional<CachedPlanData> data;
  if (!refresh) data = cached_plan_data(project_id, clock.monotonic(), kCacheSeconds);
  if (!data) {
    // Read before the fetch. If a delivery is recorded meanwhile the count has moved on and the
    // store discards the data, though this plan still answers with it.
    const std::uint64_t drops = plan_data_drops(project_id);
    auto fetched = fetch_plan_data(service, clock.monotonic());
    if (!fetched) return std::unexpected(fetched.error());
    store_plan_data(project_id, *fetched, drops);
    data = std::move(*fetched);
  }

  DeliveryRecord record;
  if (auto record_path = folder_delivered_path(project_id)) record = read_folder_delivered(*record_path);

  std::vector<std::string> kept_stems;
  kept_stems.reserve(data->kept_names.size());
  for (const auto& name : data->kept_names) kept_stems.push_back(lower_stem(name));
  plan.has_selection = !data->kept_names.empty();

  std::unordered_set<std::string> matched;
  for (const auto& row : rows) {
    const std::string stem = lower_stem(row.file_name);
    const auto kept_match = match_selection_stem(stem, kept_stems);
    // Done before the stability check, so a kept photo whose file is still being written is not
    // reported missing.
    if (kept_match) matched.insert(*kept_match);
    if (!row.stable) {
      ++plan.writing;
    } else if (!data->delivered_stems.contains(stem)) {
      ++plan.new_count;
      plan.send.push_back(row.relative_path);
      // Only new rows can be extra, and only once the clients have kept something.
      if (!kept_match && plan.has_selection) plan.extra.push_back(row.file_name);
    } else if (auto found = record.find(platform::path_to_text(row.path));
               found != record.end() && found->second == FileStamp{row.size, row.modified}) {
      ++plan.delivered_count;
    } else {
      // The stem was delivered, but the record has no entry for this path or holds another size or
      // time, so the file is sent again.
      ++plan.edited_count;
      plan.send.push_back(row.relative_path);
    }
  }
  for (const auto& stem : data->delivered_stems) {
    // A delivered photo counts as present even if its local file has been deleted.
    if (auto kept_match = match_selection_stem(stem, kept_stems)) matched.insert(*kept_match);
  }
  for (std::size_t i = 0; i < kept_stems.size(); ++i) {
    if (!matched.contains(kept_stems[i])) plan.missing.push_back(data->kept_names[i]);
  }
  plan.photos = static_cast<std::uint32_t>(rows.size());
  return plan;
}

}  // namespace deliver
