// The folder plan over the real service calls.
#include "api/api.hpp"
#include "deliver/deliver_internal.hpp"

namespace deliver {

std::expected<FolderPlan, std::string> plan_folder(std::string_view api_base, std::string_view token,
                                                   std::string_view project_id, std::string_view title,
                                                   const std::optional<std::string>& folder, bool refresh,
                                                   const PlanClock& clock) {
  // The lambdas borrow this call's arguments by reference and must not outlive it.
  // plan_folder_using runs them, if at all, before it returns, and skips both when the cached data
  // is young enough.
  PlanService service{
      [&] { return fetch_all_selections(api_base, token, project_id); },
      [&] { return api::list_deliveries(api_base, token, project_id); },
  };
  return plan_folder_using(service, clock, project_id, title, folder, refresh);
}

}  // namespace deliver
