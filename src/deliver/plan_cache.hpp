// The folder plan's service data per project, behind the plan-cache lock. The
// delivery records drop a project's entry after a delivery, so the next plan
// fetches afresh. Every function takes the plan-cache lock for its own duration.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace deliver {

struct CachedPlanData {
  std::vector<std::string> kept_names;
  std::unordered_set<std::string> delivered_stems;
  std::chrono::steady_clock::time_point fetched_at;
};

// A copy of the entry when it was fetched less than max_age_seconds whole
// seconds before now.
std::optional<CachedPlanData> cached_plan_data(std::string_view project_id, std::chrono::steady_clock::time_point now,
                                               long long max_age_seconds);

// How many times the project's entry was dropped; read before a fetch and
// handed to store_plan_data after it.
std::uint64_t plan_data_drops(std::string_view project_id);

// Stores the entry unless it was dropped since drops_before_fetch was read: a
// reply fetched before a delivery was recorded would otherwise hide that
// delivery from every plan until the entry expires.
void store_plan_data(std::string_view project_id, CachedPlanData data, std::uint64_t drops_before_fetch);
void drop_plan_data(std::string_view project_id);
void clear_plan_data();

}  // namespace deliver
