# Every library comes from a Debian 12 package listed in scripts/debian-packages.txt.
# Each folder under src/ links the ones it uses itself (CMakeLists.txt).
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
find_package(ICU REQUIRED COMPONENTS uc)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
# Update packages that arrive as ZIP archives.
pkg_check_modules(ZIP REQUIRED IMPORTED_TARGET libzip)
# sd-bus, for the logind idle inhibitor that keeps the machine awake.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

# QR codes of share links.
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)

# jpegli is not packaged for Debian 12. Where a build machine has it, the encoder
# links it; otherwise the same settings go to libjpeg-turbo through the libjpeg API.
find_library(JPEGLI_LIBRARY NAMES jpegli)
find_path(JPEGLI_INCLUDE_DIR NAMES jpegli/encode.h)
add_library(moravend_jpeg INTERFACE)
target_link_libraries(moravend_jpeg INTERFACE JPEG::JPEG)
if(JPEGLI_LIBRARY AND JPEGLI_INCLUDE_DIR)
  target_link_libraries(moravend_jpeg INTERFACE ${JPEGLI_LIBRARY})
  target_include_directories(moravend_jpeg INTERFACE ${JPEGLI_INCLUDE_DIR})
  target_compile_definitions(moravend_jpeg INTERFACE MORAVEND_HAVE_JPEGLI=1)
endif()
