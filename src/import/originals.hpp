// The walk behind import::index_originals, with folders that it must not enter.
#pragma once

#include <filesystem>
#include <vector>

#include "import/import.hpp"

namespace import {

// As index_originals, but folders below the root that are one of skip_folders
// (compared by device and inode; absent ones ignored) are not entered.
Result<OriginalsIndex> index_originals_skipping(const std::filesystem::path& folder,
                                                const std::vector<std::filesystem::path>& skip_folders);

}  // namespace import
