/*
 * Turns results and statuses into compact JSON through the field lists in kept.hpp.
 * serialize_kept_result and kept_result_to_json give the same text.
 */
#include "kept/kept_internal.hpp"

namespace kept {

json::Ordered kept_result_json(const KeptResult& r) { return json::to_json(r); }

std::string serialize_kept_result(const KeptResult& r) { return json::compact(kept_result_json(r)); }

std::string kept_result_to_json(const KeptResult& r) { return serialize_kept_result(r); }

std::string serialize_kept_status(const KeptStatus& s) { return json::compact(json::to_json(s)); }

}  // namespace kept
