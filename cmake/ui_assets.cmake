# Builds ui/ with Vite into the build folder and turns every file of it into the embedded asset
# table: one brotli stream per file in a blob that the assembler includes, an index of keys, and the
# SHA-256 script hashes of the content security policy, all computed here at build time.
# The same library carries the build settings (updater address and key, build time stamp), in one
# configured source so that changing them recompiles nothing else.
set(ORVANE_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(ORVANE_UI_GENERATED ${CMAKE_BINARY_DIR}/generated)
file(GLOB_RECURSE ORVANE_UI_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/ui/src/* ${PROJECT_SOURCE_DIR}/ui/public/*)
list(FILTER ORVANE_UI_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${ORVANE_UI_GENERATED}/embedded_assets.cpp ${ORVANE_UI_GENERATED}/embedded_assets.bin
  COMMAND ${PROJECT_SOURCE_DIR}/node_modules/.bin/vite build --logLevel warn --emptyOutDir --outDir ${ORVANE_UI_DIST}
  COMMAND node ${PROJECT_SOURCE_DIR}/scripts/embed-assets.mjs ${ORVANE_UI_DIST} ${ORVANE_UI_GENERATED}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/ui
  DEPENDS ${ORVANE_UI_SOURCES} ${PROJECT_SOURCE_DIR}/ui/index.html ${PROJECT_SOURCE_DIR}/ui/vite.config.ts
          ${PROJECT_SOURCE_DIR}/package-lock.json ${PROJECT_SOURCE_DIR}/scripts/embed-assets.mjs
  COMMENT "Building and embedding the interface"
  VERBATIM)

# The address of the update manifest and the minisign public key (base64 of the key file) that
# downloaded updates are verified against. ORVANE_UPDATER_ENDPOINT / ORVANE_UPDATER_PUBKEY in the
# environment override them at run time (tests); without an endpoint of its own the manifest follows
# ORVANE_SITE_URL, the maker's site address.
set(ORVANE_UPDATER_ENDPOINT "https://www.tarnwell.com/wp-content/downloads/latest.json"
    CACHE STRING "Address of the update manifest (https)")
set(ORVANE_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjJGMUIzQjEzMjY1QzVERgpSV1RmeFdVeXNiUHg4a2svMmN0VG13ZkJqVmVqalZOdzJHNi9kRmFtQ0RNdUxmaGN6M1ZyUjNKQgo="
    CACHE STRING "Base64 of the minisign public-key file that updates are signed with")
foreach(setting ORVANE_UPDATER_ENDPOINT ORVANE_UPDATER_PUBKEY)
  if(${setting} MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "${setting} must not contain quotes, backslashes or line breaks")
  endif()
endforeach()

# The build time stamp: the commit time of HEAD when configured, else the configure time, so every
# start of one build reports the same ten digits.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                OUTPUT_VARIABLE ORVANE_BUILD_TIMESTAMP OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE git_result ERROR_QUIET)
if(NOT git_result EQUAL 0 OR NOT ORVANE_BUILD_TIMESTAMP MATCHES "^[0-9]+$")
  string(TIMESTAMP ORVANE_BUILD_TIMESTAMP "%s" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/src/context/build_settings.cpp.in
               ${ORVANE_UI_GENERATED}/build_settings.cpp @ONLY)

add_library(orvane_ui_assets STATIC ${ORVANE_UI_GENERATED}/embedded_assets.cpp
                                    ${ORVANE_UI_GENERATED}/build_settings.cpp)
target_include_directories(orvane_ui_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)
