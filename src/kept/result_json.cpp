#include "kept/kept.hpp"

namespace kept {

json::Ordered kept_result_json(const KeptResult& r) {
  json::Ordered o = json::Ordered::object();
  o["folder"] = r.folder;
  o["label"] = r.label;
  o["saved"] = r.saved;
  o["locked"] = r.locked;
  o["failed"] = json::failure_list(r.failed);
  return o;
}

std::string serialize_kept_result(const KeptResult& r) { return json::compact(kept_result_json(r)); }

std::string kept_result_to_json(const KeptResult& r) { return serialize_kept_result(r); }

std::string serialize_kept_status(const KeptStatus& s) {
  json::Ordered o = json::Ordered::object();
  o["folder"] = s.folder ? json::Ordered(*s.folder) : json::Ordered(nullptr);
  o["label"] = s.label;
  o["missing"] = s.missing;
  return json::compact(o);
}

}  // namespace kept
