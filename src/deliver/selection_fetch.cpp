// Every selection of a project: the default one, then each further one that the
// default reply lists.
#include <limits>

#include "api/api.hpp"
#include "deliver/deliver_internal.hpp"

namespace deliver {

namespace {

std::optional<std::int64_t> selection_id_of(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto id = v.find("selection_id");
  if (id == v.end() || !id->is_number_integer()) return std::nullopt;
  // An unsigned value above the signed maximum would turn into a different, negative id when cast,
  // so it counts as no id.
  if (id->is_number_unsigned()) {
    const auto u = id->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return id->get<std::int64_t>();
}

}  // namespace

// Gives either the complete list or an error: one failed request discards the replies already
// fetched.
std::expected<std::vector<json::Value>, std::string> fetch_all_selections(std::string_view api_base,
                                                                          std::string_view token,
                                                                          std::string_view project_id) {
  // Passing no id asks for the default selection.
  auto first = api::fetch_selection(api_base, token, project_id, std::nullopt);
  if (!first) return std::unexpected(first.error());
  // No default selection is a normal case with an empty result, not an error.
  if (!*first) return std::vector<json::Value>{};
  const json::Value& head = **first;

  const auto own_id = selection_id_of(head);
  std::vector<std::int64_t> ids;
  if (head.is_object()) {
    const auto listed = head.find("selections");
    if (listed != head.end() && listed->is_array()) {
      for (const auto& element : *listed) {
        const auto id = selection_id_of(element);
        // The default reply may list itself; fetching it again would put its photos in twice. When
        // it has no usable id, no listed id is left out.
        if (id && id != own_id) ids.push_back(*id);
      }
    }
  }

  // The default reply comes first and the others follow in listed order, which decides whose
  // spelling selection_keep_names keeps.
  std::vector<json::Value> replies{head};
  for (std::int64_t id : ids) {
    auto reply = api::fetch_selection(api_base, token, project_id, id);
    if (!reply) return std::unexpected(reply.error());
    // A listed selection that comes back empty is passed over.
    if (*reply) replies.push_back(std::move(**reply));
  }
  return replies;
}

}  // namespace deliver
