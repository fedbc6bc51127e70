// Where the kept root and the registry lie; shared by the resolution and the
// status query, which must find them the same way and fail with the same texts.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kept {

struct KeptPlaces {
  std::filesystem::path root;      // Pictures/moravend (never created here)
  std::filesystem::path registry;  // <data folder>/kept-folders.json
};

// The Pictures folder is looked up first, so its text wins when both are missing.
std::expected<KeptPlaces, std::string> kept_places();

}  // namespace kept
