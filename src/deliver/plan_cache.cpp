/*
 * Holds fetched service data and a drop count per project in one process-wide cache behind one
 * lock. A plan reads the count, fetches without the lock, then hands the count back when storing.
 * A drop in between changes the count, and the store then leaves the cache alone.
 */
#include "deliver/plan_cache.hpp"

#include <map>
#include <mutex>

namespace deliver {
namespace {

struct PlanCache {
  std::mutex lock;
  std::map<std::string, CachedPlanData, std::less<>> entries;
  std::map<std::string, std::uint64_t, std::less<>> drops;  // per project, never reset
};

PlanCache& plan_cache() {
  static PlanCache cache;
  return cache;
}

}  // namespace

std::optional<CachedPlanData> cached_plan_data(std::string_view project_id, std::chrono::steady_clock::time_point now,
                                               long long max_age_seconds) {
  auto& cache = plan_cache();
  std::lock_guard guard(cache.lock);
  auto found = cache.entries.find(project_id);
  if (found == cache.entries.end()) return std::nullopt;
  // Cut to whole seconds: 599.9 counts as 599 and still passes a limit of 600.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - found->second.fetched_at);
  if (age.count() >= max_age_seconds) return std::nullopt;
  return found->second;
}

namespace {

// The caller must already hold the lock; taking it here again would deadlock.
std::uint64_t drops_of(const PlanCache& cache, std::string_view project_id) {
  const auto found = cache.drops.find(project_id);
  return found == cache.drops.end() ? 0 : found->second;
}

}  // namespace

std::uint64_t plan_data_drops(std::string_view project_id) {
  auto& cache = plan_cache();
  std::lock_guard guard(cache.lock);
  return drops_of(cache, project_id);
}

void store_plan_data(std::string_view project_id, CachedPlanData data, std::uint64_t drops_before_fetch) {
  auto& cache = plan_cache();
  std::lock_guard guard(cache.lock);
  if (drops_of(cache, project_id) != drops_before_fetch) return;
  cache.entries.insert_or_assign(std::string(project_id), std::move(data));
}

void drop_plan_data(std::string_view project_id) {
  auto& cache = plan_cache();
  std::lock_guard guard(cache.lock);
  if (auto found = cache.entries.find(project_id); found != cache.entries.end()) cache.entries.erase(found);
  // Counted even without an entry, since a fetch may be under way whose data is not stored yet.
  ++cache.drops[std::string(project_id)];
}

void clear_plan_data() {
  auto& cache = plan_cache();
  std::lock_guard guard(cache.lock);
  // The drop counts stay, so a count read earlier cannot come to match again after a drop.
  cache.entries.clear();
}

}  // namespace deliver
