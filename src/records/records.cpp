/*
 * Turns JSON text or already parsed values into typed records, and records back into JSON. Each
 * reader only picks the record type and leaves the work to the json templates, which take keys and
 * rules from the json::Record tables at the end of the header. Readers hand failure back inside a
 * json::Result, so callers test it before using the record. Writers build a json::Ordered first,
 * which keeps keys in table order, and then print it or return the tree itself. No state is
 * shared, so calls may come in any order.
 */
#include "records/records.hpp"

namespace records {

json::Result<Session> parse_session(std::string_view text) { return json::from_text<Session>(text); }

json::Result<AuthResponse> parse_auth_response(std::string_view text) { return json::from_text<AuthResponse>(text); }

// Uses += so that text already in out stays in front; a caller that reuses a buffer clears it
// first.
void serialize_session(const Session& s, std::string& out) { out += json::compact(json::to_json(s)); }

std::string session_file_text(const Session& s) { return json::pretty(json::to_json(s)); }

json::Result<ProjectList> deserialize_project_list(std::string_view body) { return json::from_text<ProjectList>(body); }

json::Result<ProjectSummary> deserialize_project_summary(const json::Value& element) {
  return json::from_value<ProjectSummary>(element);
}

json::Result<CreatedProject> deserialize_created_project(std::string_view body) {
  return json::from_text<CreatedProject>(body);
}

void serialize_project_summary(const ProjectSummary& s, std::string& out) { out += json::compact(json::to_json(s)); }

std::string project_summaries_json(const std::vector<ProjectSummary>& list, bool pretty) {
  // Starts as an array rather than a default value, so a list without summaries still prints as an
  // array.
  json::Ordered a = json::Ordered::array();
  for (const auto& s : list) a.push_back(json::to_json(s));
  return pretty ? json::pretty(a) : json::compact(a);
}

std::string manifest_json(const ProjectManifest& m) { return json::compact(json::to_json(m)); }

json::Result<SelectionManifest> selection_manifest_from_value(const json::Value& v) {
  return json::from_value<SelectionManifest>(v);
}

json::Result<SelectionPhoto> selection_photo_from_value(const json::Value& v) {
  return json::from_value<SelectionPhoto>(v);
}

json::Result<std::vector<SelectionPhoto>> photos_from_value(const json::Value& v) {
  return json::list_from_value<SelectionPhoto>(v);
}

json::Result<SelectionManifest> parse_selection_manifest(std::string_view text) {
  return json::from_text<SelectionManifest>(text);
}

json::Ordered serialize_selection_manifest(const SelectionManifest& m) { return json::to_json(m); }

json::Ordered serialize_selection_photo(const SelectionPhoto& p) { return json::to_json(p); }

json::Result<ProcessOptions> process_options_from_value(const json::Value& v) {
  return json::from_value<ProcessOptions>(v);
}

json::Result<ImportOptions> import_options_from_value(const json::Value& v) {
  return json::from_value<ImportOptions>(v);
}

std::string serialize_progress_event(const ProgressEvent& e) { return json::compact(json::to_json(e)); }

std::string scan_entries_json(const std::vector<ScanEntry>& rows) {
  json::Ordered a = json::Ordered::array();
  for (const auto& r : rows) a.push_back(json::to_json(r));
  return json::compact(a);
}

// Returning by value from a const reference makes the copy; v itself is left untouched.
json::Value copy_json_value(const json::Value& v) { return v; }

}  // namespace records
