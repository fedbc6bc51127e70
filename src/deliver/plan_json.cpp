#include "deliver/deliver.hpp"

namespace deliver {

std::string serialize_folder_plan(const FolderPlan& plan) {
  json::Ordered o = json::Ordered::object();
  o["folder"] = plan.folder;
  o["label"] = plan.label;
  o["is_shoot_folder"] = plan.is_shoot_folder;
  o["exists"] = plan.exists;
  o["photos"] = plan.photos;
  o["writing"] = plan.writing;
  o["send"] = plan.send;
  o["new_count"] = plan.new_count;
  o["edited_count"] = plan.edited_count;
  o["delivered_count"] = plan.delivered_count;
  o["missing"] = plan.missing;
  o["extra"] = plan.extra;
  o["has_selection"] = plan.has_selection;
  return json::compact(o);
}

void serialize_kept_field(json::Ordered& out, const std::optional<kept::KeptResult>& kept) {
  out["kept"] = kept ? kept::kept_result_json(*kept) : json::Ordered(nullptr);
}

}  // namespace deliver
