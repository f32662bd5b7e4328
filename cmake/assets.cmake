# The embedded interface files. tools/pack_assets Brotli-compresses every file of
# ${TASVEN_UI_DIST} into one blob, which an assembler file pulls in with .incbin, and
# generates the small sorted index that src/context/asset_table.h searches. The core library
# never refers to the generated data: only programs that link tasven_assets carry it.

if(NOT IS_DIRECTORY "${TASVEN_UI_DIST}")
  message(FATAL_ERROR
    "src-ui/dist is missing: build the web interface first (npm run build)\n"
    "(looked for TASVEN_UI_DIST=${TASVEN_UI_DIST})")
endif()

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(pack_assets ${CMAKE_SOURCE_DIR}/tools/pack_assets.cpp)
target_link_libraries(pack_assets PRIVATE PkgConfig::BROTLIENC Threads::Threads)

# CONFIGURE_DEPENDS re-globs on every build, so an added or removed file re-runs the
# packer; the listed files' timestamps cover changed content.
file(GLOB_RECURSE TASVEN_UI_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false "${TASVEN_UI_DIST}/*")

set(TASVEN_ASSETS_OUT "${CMAKE_BINARY_DIR}/generated/assets")
set(TASVEN_ASSETS_BLOB "${TASVEN_ASSETS_OUT}/assets.br")
set(TASVEN_ASSETS_INDEX "${TASVEN_ASSETS_OUT}/asset_index.cpp")
set(TASVEN_ASSETS_ASM "${TASVEN_ASSETS_OUT}/assets_blob.S")

# The packer leaves unchanged outputs untouched; Ninja's restat then skips recompiling them.
add_custom_command(
  OUTPUT "${TASVEN_ASSETS_BLOB}" "${TASVEN_ASSETS_INDEX}" "${TASVEN_ASSETS_ASM}"
  COMMAND pack_assets "${TASVEN_UI_DIST}" "${TASVEN_ASSETS_BLOB}" "${TASVEN_ASSETS_INDEX}"
          "${TASVEN_ASSETS_ASM}" "${TASVEN_BROTLI_QUALITY}"
  DEPENDS pack_assets ${TASVEN_UI_FILES}
  COMMENT "Packing the web interface (Brotli quality ${TASVEN_BROTLI_QUALITY})"
  VERBATIM)

# The assembler file names the blob only by path, so no compiler dependency scan sees it.
set_source_files_properties("${TASVEN_ASSETS_ASM}" PROPERTIES OBJECT_DEPENDS "${TASVEN_ASSETS_BLOB}")

add_library(tasven_assets STATIC "${TASVEN_ASSETS_INDEX}" "${TASVEN_ASSETS_ASM}")
target_link_libraries(tasven_assets PUBLIC tasven_core)
