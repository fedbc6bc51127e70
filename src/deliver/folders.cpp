// Whether two paths name one folder, and whether a folder is a project's
// kept-copies folder (so a delivery from it makes no copies of the copies).
#include "deliver/deliver_internal.hpp"

namespace deliver {
namespace fs = std::filesystem;

namespace {

// Components without the empty ones that trailing or doubled separators leave
// and without "." ones, so /x, /x/ and /x//. compare equal.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> parts;
  for (const auto& part : p) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

bool is_same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const fs::path canonical_a = fs::canonical(a, ec_a);
  const fs::path canonical_b = fs::canonical(b, ec_b);
  if (!ec_a && !ec_b) return components(canonical_a) == components(canonical_b);
  return components(a) == components(b);
}

bool is_kept_folder(std::string_view project_id, std::string_view title, const fs::path& folder) {
  auto kept = kept::resolve_kept_folder(project_id, title);
  if (!kept) return false;
  return is_same_folder(folder, *kept);
}

}  // namespace deliver
