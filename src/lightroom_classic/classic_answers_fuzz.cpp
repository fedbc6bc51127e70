// The plug-in's answer files are written by another program and read as soon
// as they appear: any bytes may reach the three answer readers. A list answer
// then goes through the plan's comparison, with the kept photos and the
// service's deliveries taken from the same text (its "photos" and
// "deliveries"), so that the delivery times are read from outside bytes too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lightroom_classic/lightroom_classic_internal.hpp"

namespace {

void compare(const lightroom_classic::ListAnswer& answer, const json::Value& value) {
  const auto keep = lightroom_classic::keep_list(std::vector<json::Value>{value}, std::nullopt);
  auto plan = lightroom_classic::compare_with_catalogue(answer, keep, value, std::nullopt);
  // Every catalogue photo is counted once: delivered, unavailable or sent.
  if (plan.delivered_count + plan.unavailable.size() + plan.send.size() != answer.photos.size()) std::abort();
  if (plan.new_count + plan.edited_count != plan.send.size() || plan.extra.size() > plan.send.size()) std::abort();
  if (plan.missing.size() > keep.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lightroom_classic::parse_export_progress(text);
  (void)lightroom_classic::parse_export_done(text);
  auto answer = lightroom_classic::parse_list_answer(text);
  if (!answer) return 0;
  // What the reader accepted is a JSON document.
  auto value = json::parse_value(text);
  if (!value) std::abort();
  compare(*answer, *value);
  return 0;
}
