// Delivery numbers: a file name delivered before keeps its number, so an edited
// photo replaces its old self on the service instead of appearing twice.
#include <fmt/format.h>

#include "deliver/deliver_internal.hpp"
#include "platform/platform.hpp"

namespace deliver {

std::optional<std::uint32_t> parse_delivery_key(std::string_view key) {
  constexpr std::string_view prefix = "d/";
  constexpr std::string_view suffix = ".jpg";
  if (key.size() < prefix.size() + suffix.size() || !key.starts_with(prefix) || !key.ends_with(suffix)) {
    return std::nullopt;
  }
  std::string_view digits = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Numbering numbering_from_deliveries(const json::Value& reply) {
  Numbering numbering;
  if (!reply.is_object()) return numbering;
  if (auto it = reply.find("deliveries"); it != reply.end() && it->is_array()) {
    for (const json::Value& element : *it) {
      if (!element.is_object()) continue;
      auto key = element.find("key");
      auto name = element.find("original_filename");
      if (key == element.end() || !key->is_string() || name == element.end() || !name->is_string()) continue;
      auto number = parse_delivery_key(key->get_ref<const std::string&>());
      if (!number) continue;
      numbering.numbers[name->get<std::string>()] = *number;
      numbering.highest = std::max<std::uint64_t>(numbering.highest, *number);
    }
  }
  if (auto it = reply.find("upload_with_thumb"); it != reply.end() && it->is_boolean()) {
    numbering.with_thumb = it->get<bool>();
  }
  return numbering;
}

std::vector<std::uint64_t> assign_numbers(const std::vector<DeliveryPhoto>& photos, Numbering& numbering) {
  std::vector<std::uint64_t> numbers;
  numbers.reserve(photos.size());
  for (const DeliveryPhoto& photo : photos) {
    auto [it, inserted] = numbering.numbers.try_emplace(photo.original_filename, numbering.highest + 1);
    if (inserted) numbering.highest = it->second;
    numbers.push_back(it->second);
  }
  return numbers;
}

std::vector<DeliveryGroup> group_by_number(const std::vector<std::uint64_t>& numbers) {
  std::vector<DeliveryGroup> groups;
  std::unordered_map<std::uint64_t, std::size_t> group_of_number;
  for (std::size_t position = 0; position < numbers.size(); ++position) {
    auto [it, inserted] = group_of_number.try_emplace(numbers[position], groups.size());
    if (inserted) groups.push_back(DeliveryGroup{numbers[position], {}});
    groups[it->second].positions.push_back(position);
  }
  return groups;
}

std::string delivery_key(std::uint64_t number) { return fmt::format("{:04}.jpg", number); }

std::string relative_path_text(const std::string& folder, const std::string& path) {
  // The scan joins the folder argument, unchanged, with the subpath.
  std::string text;
  if (std::string_view(path).starts_with(folder)) {
    text = path.substr(folder.size());
    if (text.starts_with('/') && !folder.ends_with('/')) text.erase(0, 1);
  } else {
    text = platform::path_to_text(std::filesystem::path(path).lexically_relative(folder));
  }
  // On Linux a backslash belongs to a file name, not a separator; the folder
  // listing keeps it too, so an only-list built from the listing matches here.
  return text;
}

}  // namespace deliver
