// The XMP packet that carries a client's choice on a copy, and its place in a
// JPEG stream. The bytes are fixed: photo programs and our own tests read them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace import {

// The packet: rating capped at 5 (0 without one), the label, and the trimmed,
// XML-escaped comment as description when it is not blank.
std::string xmp_packet(std::optional<std::uint8_t> rating, const std::optional<std::string>& comment);

// The JPEG stream with every XMP APP1 segment that the marker scan meets removed
// and one new segment holding the packet inserted after SOI and any leading JFIF
// and Exif segments; all other bytes are kept. Fails with the reason
// "JPEG ではありません" or "XMP が大きすぎます".
std::expected<std::string, std::string> embed_xmp(std::string_view jpeg, std::string_view packet);

// The sidecar beside a copy: its extension replaced by "xmp" (or ".xmp" appended).
std::filesystem::path sidecar_path(const std::filesystem::path& copy);

}  // namespace import
