#include "json/json.hpp"
#include "lib/desk.hpp"
#include "updates/updates.hpp"

#ifndef MORAVEND_VERSION
#error "MORAVEND_VERSION comes from project(VERSION) in CMakeLists.txt"
#endif
#ifndef MORAVEND_UPDATE_ENDPOINT
#define MORAVEND_UPDATE_ENDPOINT MORAVEND_API_BASE "/desktop/latest.json"
#endif
#ifndef MORAVEND_UPDATE_PUBKEY
#define MORAVEND_UPDATE_PUBKEY ""
#endif

#ifndef MORAVEND_WEB_BASE
#define MORAVEND_WEB_BASE MORAVEND_API_BASE
#endif
#ifndef MORAVEND_TERMS_URL
#define MORAVEND_TERMS_URL MORAVEND_WEB_BASE "/terms"
#endif
#ifndef MORAVEND_PRIVACY_URL
#define MORAVEND_PRIVACY_URL MORAVEND_WEB_BASE "/privacy"
#endif
#ifndef MORAVEND_SUPPORT
#define MORAVEND_SUPPORT "support@moravend.example"
#endif

namespace lib {

namespace {

// What the page learns of the build through its bridge's settings.
std::string page_settings() {
  json::Ordered s = json::Ordered::object();
  s["api_base"] = MORAVEND_API_BASE;
  s["web_base"] = MORAVEND_WEB_BASE;
  s["terms_url"] = MORAVEND_TERMS_URL;
  s["privacy_url"] = MORAVEND_PRIVACY_URL;
  s["support"] = MORAVEND_SUPPORT;
  return json::compact(s);
}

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
  auto version = updates::parse_version(MORAVEND_VERSION);
  if (!version) return std::unexpected(version.error());

  const embed::Entry* icon = embed::find(program_files, "/32x32.rgba");
  if (icon == nullptr || icon->size != kIconSide * kIconSide * 4) {
    return std::unexpected(std::string("the embedded window icon is not 32 x 32 RGBA"));
  }
  auto pixels = embed::file_bytes(program_files, *icon);
  if (!pixels) return std::unexpected(pixels.error());

  auto permissions = shell::resolve(shell::manifests(), shell::capability());
  if (!permissions) return std::unexpected(permissions.error());
  const embed::Entry* bridge = embed::find(program_files, "/bridge.js");
  if (bridge == nullptr) return std::unexpected(std::string("the page bridge is not embedded"));
  auto bridge_source = embed::file_bytes(program_files, *bridge);
  if (!bridge_source) return std::unexpected(bridge_source.error());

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
  c.permissions = std::move(*permissions);
  c.bridge_scripts = {std::move(*bridge_source)};
  c.page_settings_json = page_settings();
  return c;
}

}  // namespace lib
