#include "lib/desk.hpp"

#ifndef MORAVEND_VERSION
#error "MORAVEND_VERSION comes from project(VERSION) in CMakeLists.txt"
#endif
#ifndef MORAVEND_UPDATE_ENDPOINT
#define MORAVEND_UPDATE_ENDPOINT MORAVEND_API_BASE "/desktop/latest.json"
#endif
#ifndef MORAVEND_UPDATE_PUBKEY
#define MORAVEND_UPDATE_PUBKEY ""
#endif

namespace lib {

namespace {

constexpr int kIconSide = 32;

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = std::string(kMainWindow);
  w.page = "index.html";
  w.create = true;
  w.title = "moravend";
  w.width = 1120;
  w.height = 820;
  w.min_width = 900;
  w.min_height = 660;
  return w;
}

}  // namespace

shell::Result<shell::Context> build_context(embed::Table assets, const embed::Table& program_files) {
  auto version = shell::parse_version(MORAVEND_VERSION);
  if (!version) return std::unexpected(version.error());

  const embed::Entry* icon = embed::find(program_files, "/32x32.rgba");
  if (icon == nullptr || icon->size != kIconSide * kIconSide * 4) {
    return std::unexpected(std::string("the embedded window icon is not 32 x 32 RGBA"));
  }
  auto pixels = embed::file_bytes(program_files, *icon);
  if (!pixels) return std::unexpected(pixels.error());

  shell::Context c;
  c.identity = {"moravend", "moravend", MORAVEND_VERSION, "jp.moravend.desktop"};
  c.windows = {main_window()};
  c.script_bridge = true;
  c.content_security_policy = std::nullopt;
  c.freeze_prototypes = false;
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};
  c.updater.endpoints = {MORAVEND_UPDATE_ENDPOINT};
  c.updater.pubkey = MORAVEND_UPDATE_PUBKEY;
  c.package = {"moravend", *version, "", "moravend デスクトップアプリ — ローカル圧縮とアップロード", "moravend-desk"};
  c.default_window_icon = {kIconSide, kIconSide, std::move(*pixels)};
  c.assets = assets;
  c.isolation_frame = false;
  return c;
}

}  // namespace lib
