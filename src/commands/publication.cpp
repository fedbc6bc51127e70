// Publication requests for delivered photos and the copy of approved originals.
#include <set>

#include "api/api.hpp"
#include "commands/handlers.hpp"
#include "import/import.hpp"

namespace commands {
namespace {

// The service takes at most this many ids per request.
constexpr std::size_t kBatch = 100;

// The array under key, read in place: replies may list many photos.
const json::Value::array_t* array_member(const json::Value& reply, const char* key) {
  // A reply that is no object, lacks the key or holds another type there gives nullptr, which the
  // callers treat as an empty list. The pointer leads into reply, so it must not outlive it, and a
  // temporary must not be passed.
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_array()) return nullptr;
  return &it->get_ref<const json::Value::array_t&>();
}

// "created" of one reply when it is a non-negative integer, else 0.
std::uint64_t created_of(const json::Value& reply) {
  if (!reply.is_object()) return 0;
  auto it = reply.find("created");
  if (it == reply.end()) return 0;
  // JSON integers may be stored unsigned or signed, so both are tried. A stored 3 gives 3 either
  // way, while -1, 3.0 and "3" give 0.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

Result<import::ImportResult> export_approved_task(std::string api_base, std::string token, std::string project_id,
                                                  std::string originals_folder,
                                                  std::optional<std::string> dest_folder) {
  // The status is fetched afresh on each export, so the names come from the service's present
  // approvals and not from the UI.
  auto status = api::publish_status(api_base, token, project_id);
  if (!status) return std::unexpected(status.error());
  const auto* items = array_member(*status, "items");
  // A reply without an items array ends in the same message as one with no approved photo, and in
  // both cases the export is not started.
  auto names = items != nullptr ? import::approved_names(*items) : std::vector<std::string>{};
  if (names.empty()) return std::unexpected(std::string("掲載OKの写真はまだありません"));
  return import::export_approved(project_id, names, originals_folder, dest_folder);
}

}  // namespace

// Collects the delivery ids found in the status and hands them to api::ids_of_items together with
// the deliveries. Without an items array the set stays empty; without a deliveries array the
// result is empty.
std::vector<std::string> unrequested_delivery_ids(const json::Value& deliveries, const json::Value& status) {
  std::set<std::string> requested;
  if (const auto* items = array_member(status, "items")) {
    for (const auto& item : *items) {
      // Entries that are no objects, or whose delivery_id is absent or no string, are skipped and
      // do not fail the whole request.
      if (!item.is_object()) continue;
      auto id = item.find("delivery_id");
      if (id != item.end() && id->is_string()) requested.insert(id->get<std::string>());
    }
  }
  std::vector<std::string> ids;
  if (const auto* list = array_member(deliveries, "deliveries")) ids = api::ids_of_items(*list, requested);
  return ids;
}

Result<json::Value> request_publish_task(std::string api_base, std::string token, std::string project_id,
                                         std::vector<std::string> delivery_ids) {
  std::vector<std::string> ids = std::move(delivery_ids);
  // An empty list from the caller means the photos not yet requested, which takes two more
  // requests to find out. Ids given by the caller are sent as they are, without a look at the
  // status.
  if (ids.empty()) {
    auto deliveries = api::list_deliveries(api_base, token, project_id);
    if (!deliveries) return std::unexpected(deliveries.error());
    auto status = api::publish_status(api_base, token, project_id);
    if (!status) return std::unexpected(status.error());
    ids = unrequested_delivery_ids(*deliveries, *status);
  }
  // Can be reached only through the lookup above, since a list given by the caller is not empty.
  if (ids.empty()) return std::unexpected(std::string("送っていない写真はありません"));
  std::uint64_t created = 0;
  // 250 ids go out as 0 to 99, 100 to 199 and 200 to 249. The std::min keeps the last end inside
  // the list.
  for (std::size_t start = 0; start < ids.size(); start += kBatch) {
    std::vector<std::string> batch(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                   ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + kBatch)));
    // A refused batch ends the command; the batches before it stay requested.
    auto reply = api::request_publish(api_base, token, project_id, batch);
    if (!reply) return std::unexpected(reply.error());
    // Adds up what the service reports, not what was sent, so the total can be lower than the
    // number of ids. If a later batch fails, the error is returned and this sum is lost.
    created += created_of(*reply);
  }
  return json::Value{{"created", created}};
}

void request_publish(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto p = project_ref(args);
    auto delivery_ids = args.string_list("deliveryIds");
    if (args.failure()) return std::unexpected(*args.failure());
    // The captures are const inside this lambda, so the task receives its own copy of
    // delivery_ids, which it may then move from.
    return [=] {
      return written(request_publish_task(p.api_base, p.token, p.project_id, delivery_ids), json_result_to_json);
    };
  });
}

void export_approved(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto p = project_ref(args);
    auto originals_folder = args.path("originalsFolder");
    // An absent destination is no argument error. It is passed on unset, and
    // import::export_approved deals with it.
    auto dest_folder = args.optional_path("destFolder");
    if (args.failure()) return std::unexpected(*args.failure());
    return [=] {
      return written(export_approved_task(p.api_base, p.token, p.project_id, originals_folder, dest_folder),
                     import::serialize_import_result);
    };
  });
}

}  // namespace commands
