// Downloading kept copies back from the service: only the photos whose copy is
// missing, over at most four threads that share one HTTP client.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "kept/kept_internal.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace kept {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kMaxLanes = 4;
constexpr std::string_view kUnexpectedFault = "控えの取得中に予期しないエラーが起きました";
}  // namespace

// The state the download threads share. The two locks are never held together.
struct FetchShared {
  std::atomic<std::size_t> next{0};
  std::mutex result_lock;  // guards result
  KeptResult* result = nullptr;
  std::mutex progress_lock;  // guards done and the progress sink
  std::uint32_t done = 0;
};

void fetch_worker(const FetchRun& run, FetchShared& shared) {
  const std::size_t total = run.items.size();
  for (;;) {
    const std::size_t i = shared.next.fetch_add(1);
    if (i >= total) return;
    const FetchItem& item = run.items[i];
    const fs::path destination = run.folder / kept_file_name(item.original_filename);

    // A download that fails or breaks off writes nothing; only complete bytes
    // reach the temporary file, and only a complete temporary file is renamed.
    std::expected<void, std::string> outcome;
    auto bytes = api::fetch_file_with_status(*run.client, run.api_base, run.token, run.project_id, item.key);
    const bool locked = !bytes && bytes.error().status == api::kDeliveryLockedStatus;
    if (bytes)
      outcome = write_via_part_file(destination, *bytes);
    else
      outcome = std::unexpected(std::move(bytes.error().text));
    if (outcome && run.on_saved) run.on_saved(destination);

    {
      std::lock_guard lock(shared.result_lock);
      if (outcome)
        ++shared.result->saved;
      else if (locked)
        ++shared.result->locked;
      else
        shared.result->failed.emplace_back(item.original_filename, outcome.error());
    }
    {
      std::lock_guard lock(shared.progress_lock);
      ++shared.done;
      if (run.progress) {
        run.progress(
            records::ProgressEvent{"keeping", shared.done, static_cast<std::uint32_t>(total), item.original_filename});
      }
    }
  }
}

std::expected<void, std::string> fetch_in_lanes(const FetchRun& run, KeptResult& result) {
  // Every copy is already there: no worker is started, since run_lanes always
  // starts at least one.
  if (run.items.empty()) return {};
  FetchShared shared;
  shared.result = &result;
  const std::size_t lanes = std::min(run.items.size(), kMaxLanes);
  return platform::run_lanes(
      lanes, [&run, &shared] { fetch_worker(run, shared); },
      [](std::optional<std::string_view> what) { return what ? std::string(*what) : std::string(kUnexpectedFault); });
}

std::expected<KeptResult, std::string> kept_fetch(std::string_view api_base, std::string_view token,
                                                  std::string_view project_id, std::string_view title,
                                                  const records::ProgressSink& progress,
                                                  const SavedFileCallback& on_saved) {
  auto deliveries = api::list_deliveries(api_base, token, project_id);
  if (!deliveries) return std::unexpected(deliveries.error());
  auto folder = resolve_kept_folder(project_id, title);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected("フォルダを作れません: " + platform::error_text(ec));
  // What writers killed half-way left here goes before new copies arrive.
  platform::sweep_temporary_files(*folder);

  FetchRun run;
  run.folder = *folder;
  std::set<std::string> seen;
  const auto list = deliveries->find("deliveries");
  if (list != deliveries->end() && list->is_array()) {
    for (const auto& element : *list) {
      if (!element.is_object()) continue;
      const auto original = element.find("original_filename");
      const auto key = element.find("key");
      if (original == element.end() || !original->is_string() || key == element.end() || !key->is_string()) continue;
      const std::string name = kept_file_name(original->get<std::string>());
      if (!seen.insert(text::to_lower(name)).second) continue;
      std::error_code file_ec;
      if (fs::is_regular_file(*folder / name, file_ec)) continue;
      run.items.push_back(FetchItem{original->get<std::string>(), key->get<std::string>()});
    }
  }

  auto client = api::client();
  if (!client) return std::unexpected(client.error());
  run.client = *client;
  run.api_base = std::string(api_base);
  run.token = std::string(token);
  run.project_id = std::string(project_id);
  run.progress = progress;
  run.on_saved = on_saved;

  KeptResult result{platform::path_to_text(*folder), folder_label(*folder), 0, 0, {}};
  if (auto lanes = fetch_in_lanes(run, result); !lanes) return std::unexpected(lanes.error());
  return result;
}

}  // namespace kept
