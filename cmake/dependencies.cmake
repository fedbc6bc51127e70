# Every library comes from a Debian 12 package listed in scripts/debian-packages.txt.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)
find_package(TBB REQUIRED)
# SIMD with run-time dispatch for the resize's multiply-add loops.
find_package(hwy REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
# Update packages that arrive as ZIP archives.
pkg_check_modules(ZIP REQUIRED IMPORTED_TARGET libzip)
# sd-bus, for the logind idle inhibitor that keeps the machine awake.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

# jpegli is not packaged for Debian 12. Where a build machine has it, the encoder
# links it; otherwise the same settings go to libjpeg-turbo through the libjpeg API.
find_library(JPEGLI_LIBRARY NAMES jpegli)
find_path(JPEGLI_INCLUDE_DIR NAMES jpegli/encode.h)

add_library(moravend_deps INTERFACE)
target_link_libraries(moravend_deps INTERFACE
  Threads::Threads CURL::libcurl nlohmann_json::nlohmann_json fmt::fmt
  JPEG::JPEG PNG::PNG TIFF::TIFF GIF::GIF TBB::tbb hwy::hwy ICU::uc ICU::i18n
  PkgConfig::WEBP PkgConfig::SODIUM PkgConfig::BROTLIDEC PkgConfig::SYSTEMD PkgConfig::ZIP)
if(JPEGLI_LIBRARY AND JPEGLI_INCLUDE_DIR)
  target_link_libraries(moravend_deps INTERFACE ${JPEGLI_LIBRARY})
  target_include_directories(moravend_deps INTERFACE ${JPEGLI_INCLUDE_DIR})
  target_compile_definitions(moravend_deps INTERFACE MORAVEND_HAVE_JPEGLI=1)
endif()
