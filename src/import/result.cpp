/*
 * Turns an import's result into compact JSON text and its manifest into the indented text of
 * selection.json.
 */
#include "import/import_internal.hpp"

namespace import {

std::string serialize_import_result(const ImportResult& result) { return json::compact(json::to_json(result)); }

Result<std::string> write_selection_json(const records::SelectionManifest& manifest) {
  return json::pretty(records::serialize_selection_manifest(manifest));
}

}  // namespace import
