# The page: built by Vite into frontend/dist, then compiled into the binary as the
# brishka_assets library (see src/shell/embedded_assets.h).
set(FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
set(FRONTEND_DIST ${FRONTEND_DIR}/dist)
set(EMBEDDED_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
set(asset_deps brishka_embed)

if(BRISHKA_BUILD_FRONTEND AND EXISTS ${FRONTEND_DIR}/package.json)
  find_program(NPM_PROGRAM npm REQUIRED)
  file(GLOB_RECURSE frontend_sources CONFIGURE_DEPENDS
       ${FRONTEND_DIR}/src/* ${FRONTEND_DIR}/public/* ${FRONTEND_DIR}/scripts/*)
  file(GLOB frontend_configs CONFIGURE_DEPENDS
       ${FRONTEND_DIR}/*.json ${FRONTEND_DIR}/*.ts ${FRONTEND_DIR}/*.js ${FRONTEND_DIR}/*.html)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/frontend.stamp
    COMMAND ${NPM_PROGRAM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/frontend.stamp
    WORKING_DIRECTORY ${FRONTEND_DIR}
    DEPENDS ${frontend_sources} ${frontend_configs}
    COMMENT "Building the page with Vite"
    USES_TERMINAL)
  list(APPEND asset_deps ${CMAKE_BINARY_DIR}/frontend.stamp)
endif()

add_custom_command(
  OUTPUT ${EMBEDDED_ASSETS_CPP}
  COMMAND brishka_embed ${FRONTEND_DIST} ${EMBEDDED_ASSETS_CPP}
  DEPENDS ${asset_deps}
  COMMENT "Embedding the page")
add_library(brishka_assets STATIC ${EMBEDDED_ASSETS_CPP})
target_include_directories(brishka_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)
