// The one wording of a failed copy, shared by the import and the export.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace import {

// Why a copy is refused when its target is the source file itself.
inline constexpr std::string_view kTargetIsSource = "コピー先が元のファイルです";

// "コピー失敗 {source}: {reason}".
std::string copy_failed(const std::filesystem::path& source, std::string_view reason);

}  // namespace import
