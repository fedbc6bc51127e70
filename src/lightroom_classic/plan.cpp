// The delivery plan: ask the plug-in for the shoot's catalogue photos, then
// compare them with what the client kept, what the service has delivered and
// the fingerprints recorded at earlier deliveries.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <unistd.h>

#include "lightroom_classic/lightroom_classic_internal.hpp"

namespace lightroom_classic {
namespace fs = std::filesystem;

namespace {

using StemSet = std::unordered_set<std::string_view, StemHash, std::equal_to<>>;

// The wait for the plug-in's list answer; the answer or the text to return.
Result<ListAnswer> wait_for_list(Host& host, const fs::path& root, const std::string& id, bool ran) {
  const fs::path marker = plugin_dir(root) / "needs-restart";
  // Request and answer carry the same fresh id, so an answer left behind by an earlier request is
  // never taken for this one.
  const fs::path request = requests_dir(root) / fmt::format("{}.list.json", id);
  const fs::path answer_file = answers_dir(root) / fmt::format("{}.list.json", id);
  // Classic that had to be started needs time to open its catalogue.
  const auto limit = std::chrono::seconds(ran ? 30 : 180);
  // Time is read and spent through the host, so a virtual clock can drive the loop. If only the
  // sleeps took time, the 300 ms steps would give 100 looks within 30 s and 600 within 180 s.
  const auto start = host.now();
  while (std::chrono::duration_cast<std::chrono::seconds>(host.now() - start) < limit) {
    std::error_code ec;
    // The marker is looked at before the answer and wins when both exist. A failed check sets ec
    // and counts as no marker, so the wait goes on.
    if (fs::exists(marker, ec)) {
      ::unlink(marker.c_str());
      ::unlink(request.c_str());
      return std::unexpected(std::string("Adobe Lightroom Classic を開き直してから、もう一度押してください"));
    }
    // A missing or half-written answer reads as none and is tried again after the next sleep. Once
    // it reads, the file is removed before the error is looked at, so error answers are used up
    // too.
    if (auto answer = read_list_answer(answer_file)) {
      ::unlink(answer_file.c_str());
      if (answer->error) {
        return std::unexpected(fmt::format("Adobe Lightroom Classic で写真を探せませんでした: {}", *answer->error));
      }
      return *std::move(answer);
    }
    host.sleep(std::chrono::milliseconds(300));
  }
  // A request that Classic never picked up must not run later.
  ::unlink(request.c_str());
  if (ran) return std::unexpected(std::string(kNoAnswerRunning));
  return std::unexpected(std::string("Adobe Lightroom Classic を開いてから、もう一度押してください"));
}

}  // namespace

bool is_edited_since_delivery(const ClassicPhoto& photo, std::int64_t delivered_at,
                              const ClassicDeliveredMap& history) {
  auto recorded = history.find(stem_of(photo.name));
  // Settings synchronised in bulk leave the edit time alone; the fingerprint
  // decides once one was recorded.
  if (recorded != history.end() && photo.fingerprint) return recorded->second != *photo.fingerprint;
  return photo.edited_at > delivered_at;
}

DeliveredTimes map_delivered_times(const std::vector<json::Value>& items) {
  DeliveredTimes times;
  times.reserve(items.size());
  for (const json::Value& item : items) {
    const std::string* created = text_member(item, "created_at");
    const std::string* name = text_member(item, "original_filename");
    if (created == nullptr || name == nullptr) continue;
    auto at = parse_rfc3339(*created);
    if (!at) continue;
    // The last item in list order wins even when its time is the earlier one. An item with an
    // unreadable time was passed over above and leaves an earlier entry of its stem standing.
    times.insert_or_assign(std::string(stem_of(*name)), *at);
  }
  return times;
}

std::vector<KeepEntry> keep_list(const std::vector<json::Value>& selections,
                                 const std::optional<std::string>& source_folder) {
  std::vector<KeepEntry> keep;
  std::unordered_set<std::string, StemHash, std::equal_to<>> stems;
  const std::optional<fs::path> folder = source_folder ? std::optional<fs::path>(*source_folder) : std::nullopt;
  for (const json::Value& selection : selections) {
    const json::Value* photos = list_member(selection, "photos");
    if (photos == nullptr) continue;
    for (const json::Value& photo : *photos) {
      const std::string* name = text_member(photo, "original_filename");
      const std::string* status = text_member(photo, "status");
      if (name == nullptr || status == nullptr || *status != "keep") continue;
      // The first kept photo of a stem decides the entry: after IMG_0001.JPG, a kept IMG_0001.CR2
      // adds nothing, while img_0001.jpg is a stem of its own because case counts.
      if (!stems.emplace(stem_of(*name)).second) continue;
      // Only a photo that joins the list has its file read: a RAW and its
      // JPEG, or a photo kept in several selections, cost one read.
      json::Value captured(nullptr);
      if (auto at = folder ? folder_capture_time(*folder, *name) : std::nullopt)
        captured = *at;
      else if (const std::string* given = text_member(photo, "captured_at"))
        captured = *given;
      keep.push_back({std::move(captured), *name});
    }
  }
  return keep;
}

ClassicPlan compare_with_catalogue(const ListAnswer& answer, const std::vector<KeepEntry>& keep,
                                   const json::Value& deliveries, const std::optional<fs::path>& history_path) {
  ClassicPlan plan;
  plan.source = answer.source;
  // Taken from the keep list, not from the selections: selections that hold only rejected photos
  // count as no selection, and then no photo is listed as extra.
  plan.has_selection = !keep.empty();

  const json::Value* list = list_member(deliveries, "deliveries");
  // The service's list is read in place: a JSON array is a vector of values.
  const DeliveredTimes delivered =
      list != nullptr ? map_delivered_times(list->get_ref<const json::Value::array_t&>()) : DeliveredTimes{};
  ClassicDeliveredMap history = history_path ? read_classic_delivered(*history_path) : ClassicDeliveredMap{};

  // These sets hold views into the names in keep and answer, which stay unchanged for the whole
  // call.
  StemSet kept_stems, catalogue_stems;
  kept_stems.reserve(keep.size());
  catalogue_stems.reserve(answer.photos.size());
  for (const KeepEntry& k : keep) kept_stems.insert(stem_of(k.original_filename));
  for (const ClassicPhoto& p : answer.photos) catalogue_stems.insert(stem_of(p.name));

  // Each photo's delivery time, looked up once for the comparison and the adoption.
  std::vector<const std::int64_t*> delivered_at(answer.photos.size(), nullptr);
  for (std::size_t i = 0; i < answer.photos.size(); ++i) {
    const ClassicPhoto& photo = answer.photos[i];
    const std::string_view stem = stem_of(photo.name);
    bool edited = false;
    // Delivery is decided before availability, so an unchanged delivered photo counts as delivered
    // even when its file is gone. An edited one falls through and is sent or listed as
    // unavailable. The stored pointer stays valid because `delivered` is const.
    if (auto at = delivered.find(stem); at != delivered.end()) {
      delivered_at[i] = &at->second;
      edited = is_edited_since_delivery(photo, at->second, history);
      if (!edited) {
        ++plan.delivered_count;
        continue;
      }
    }
    if (!photo.available) {
      plan.unavailable.push_back(photo.name);
      continue;
    }
    plan.send.push_back(photo.uuid);
    if (edited)
      ++plan.edited_count;
    else
      ++plan.new_count;
    // Extra photos stay in the send list; this only names them as well. Unavailable ones never get
    // here.
    if (plan.has_selection && !kept_stems.contains(stem)) plan.extra.push_back(photo.name);
  }

  for (const KeepEntry& k : keep) {
    const std::string_view stem = stem_of(k.original_filename);
    // The catalogue stems include unavailable photos, so a kept photo whose file is gone is not
    // called missing.
    if (!catalogue_stems.contains(stem) && !delivered.contains(stem)) plan.missing.emplace_back(stem);
  }
  std::stable_sort(plan.missing.begin(), plan.missing.end());
  std::stable_sort(plan.extra.begin(), plan.extra.end());
  std::stable_sort(plan.unavailable.begin(), plan.unavailable.end());

  // Delivered photos unchanged since their delivery adopt their current
  // fingerprint, so that later bulk-synchronised edits are noticed.
  bool adopted = false;
  // A second pass, so that the comparison sees only the history as it was read. If IMG_1.CR2 and
  // IMG_1.JPG had different fingerprints, adopting the first one during the comparison would make
  // the second look edited.
  for (std::size_t i = 0; i < answer.photos.size(); ++i) {
    const ClassicPhoto& photo = answer.photos[i];
    if (delivered_at[i] == nullptr || !photo.fingerprint || photo.edited_at > *delivered_at[i]) continue;
    const std::string_view stem = stem_of(photo.name);
    // A recorded fingerprint is never replaced here; otherwise an edit noticed only by its
    // fingerprint would be forgotten before the photo is delivered again.
    if (history.contains(stem)) continue;
    history.emplace(std::string(stem), *photo.fingerprint);
    adopted = true;
  }
  if (adopted && history_path) write_classic_delivered(*history_path, history);
  return plan;
}

Result<ClassicPlan> plan_delivery(Host& host, std::string project_id, std::string title,
                                  std::vector<json::Value> selections, std::optional<std::string> shot_on,
                                  std::optional<std::string> source_folder, const json::Value& deliveries) {
  auto root = settings_root(host);
  if (!root) return std::unexpected(std::string(kNoSettingsRoot));
  if (auto installed = install_plugin(*root); !installed) return std::unexpected(installed.error());

  const std::vector<KeepEntry> keep = keep_list(selections, source_folder);
  // Asked before the URL goes out, since opening it may start Classic; the wait picks its limit
  // and its closing text by this answer.
  const bool ran = host.classic_running();

  const std::string id = new_request_id();
  json::Value keep_json = json::Value::array();
  for (const KeepEntry& k : keep) {
    keep_json.push_back(json::Value{{"captured_at", k.captured_at}, {"original_filename", k.original_filename}});
  }
  json::Value request = json::Value::object();
  request["at"] = host.unix_seconds();
  request["id"] = id;
  request["keep"] = std::move(keep_json);
  request["kind"] = "list";
  request["shot_on"] = shot_on ? json::Value(*shot_on) : json::Value(nullptr);
  request["title"] = title;

  ::unlink((plugin_dir(*root) / "needs-restart").c_str());
  // The marker goes first, since an old one would end the wait at once, and the request must be
  // written before the URL makes the plug-in look.
  if (auto written = write_request(*root, fmt::format("{}.list", id), request); !written) {
    return std::unexpected(written.error());
  }
  if (auto opened = open_url(host, std::string(kDeliverUrl)); !opened) return std::unexpected(opened.error());

  auto answer = wait_for_list(host, *root, id, ran);
  if (!answer) return std::unexpected(answer.error());
  return compare_with_catalogue(*answer, keep, deliveries, classic_delivered_path(project_id));
}

json::Ordered serialize_plan(const ClassicPlan& plan) { return json::to_json(plan); }

}  // namespace lightroom_classic
