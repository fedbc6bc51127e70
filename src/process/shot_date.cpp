// The shooting date of a shoot, guessed from the EXIF dates of its first
// photos. Only the part of each file that holds EXIF is read, so the guess stays
// quick on folders of thousands of photos.
#include <algorithm>

#include "process/process_internal.hpp"

namespace process {
namespace {

constexpr std::size_t kRowsLooked = 24;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::optional<std::string> candidate_date(const ExifFields& exif) {
  const std::optional<std::string>& value = exif.date_time_original ? exif.date_time_original : exif.date_time;
  if (!value || value->size() < 10) return std::nullopt;
  if (value->size() > 10 && is_continuation_byte((*value)[10])) return std::nullopt;
  std::string date = value->substr(0, 10);
  std::replace(date.begin(), date.end(), ':', '-');
  if (date[4] != '-' || date.starts_with("0000")) return std::nullopt;
  return date;
}

}  // namespace

std::optional<std::string> guess_shot_on(const std::vector<records::ScanEntry>& rows) {
  std::optional<std::string> best;
  const std::size_t n = std::min(rows.size(), kRowsLooked);
  for (std::size_t i = 0; i < n; ++i) {
    const auto exif = read_exif_file(rows[i].path);
    if (!exif) continue;
    auto date = candidate_date(*exif);
    if (date && (!best || *date < *best)) best = std::move(date);
  }
  return best;
}

}  // namespace process
