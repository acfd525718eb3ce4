# Builds ui/ with Vite into the build folder and turns every file of it into the embedded asset
# table: one brotli stream per file in a blob that the assembler includes, an index of keys, and the
# SHA-256 script hashes of the content security policy, all computed here at build time.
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

add_library(orvane_ui_assets STATIC ${ORVANE_UI_GENERATED}/embedded_assets.cpp)
target_include_directories(orvane_ui_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)
