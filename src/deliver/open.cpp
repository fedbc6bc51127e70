// Showing a folder in the file manager.
#include "deliver/deliver_internal.hpp"
#include "platform/platform.hpp"

namespace deliver {
namespace fs = std::filesystem;

// A given folder must already exist and is not created. Without one the project's kept folder is
// resolved and made first, so it can be shown before it holds a photo. The opener's result is
// returned unchanged.
std::expected<void, std::string> open_folder(std::string_view project_id, std::string_view title,
                                             const std::optional<std::string>& folder,
                                             const platform::FolderOpener& opener) {
  fs::path target;
  if (folder) {
    target = *folder;
  } else {
    auto kept = kept::resolve_kept_folder(project_id, title);
    if (!kept) return std::unexpected(kept.error());
    std::error_code ec;
    fs::create_directories(*kept, ec);
    if (ec) return std::unexpected("フォルダを作れません: " + platform::error_text(ec));
    target = *kept;
  }
  std::error_code ec;
  // A failed lookup counts as not found instead of throwing.
  if (!fs::is_directory(target, ec)) return std::unexpected("フォルダが見つかりません");
  return opener(target);
}

}  // namespace deliver
