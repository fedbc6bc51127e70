#include "import/import_internal.hpp"

namespace import {

std::string escape_csv_cell(std::string_view text) {
  std::string cell;
  cell.reserve(text.size() + 3);
  // Spreadsheets run cells that start like a formula; the apostrophe makes
  // them plain text.
  if (!text.empty()) {
    switch (text.front()) {
      case '\t':
      case '\r':
      case '+':
      case '-':
      case '=':
      case '@': cell += '\''; break;
      default: break;
    }
  }
  cell += text;
  // A bare CR ends the row for RFC 4180 readers, so it is quoted like LF.
  if (cell.find_first_of(",\"\n\r") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace import
