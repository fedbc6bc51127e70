/*
 * Turns a folder plan into compact JSON text and adds the kept result, or null, to an object.
 */
#include "deliver/deliver_internal.hpp"

namespace deliver {

std::string serialize_folder_plan(const FolderPlan& plan) { return json::compact(json::to_json(plan)); }

void serialize_kept_field(json::Ordered& out, const std::optional<kept::KeptResult>& kept) {
  out["kept"] = kept ? kept::kept_result_json(*kept) : json::Ordered(nullptr);
}

}  // namespace deliver
