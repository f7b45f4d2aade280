# Builds the front end with npm and Vite and embeds frontend/dist into the
# executable as generated source. npm ci runs when the lockfile changes, the
# Vite build when a source changes.
add_executable(tw_embed ${PROJECT_SOURCE_DIR}/tools/embed.cpp)
set_target_properties(tw_embed PROPERTIES OUTPUT_NAME embed RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# Embeds one text file as `extern const std::string_view NAME` into TARGET.
function(tw_embed_text target name file)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${name}.cpp)
  add_custom_command(OUTPUT ${_out}
    COMMAND tw_embed text ${_out} ${name} ${file}
    DEPENDS tw_embed ${file}
    COMMENT "Embedding ${file}" VERBATIM)
  target_sources(${target} PRIVATE ${_out})
endfunction()

set(FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
set(FRONTEND_DIST ${FRONTEND_DIR}/dist)
find_program(NPM npm REQUIRED)

file(GLOB_RECURSE _frontend_sources CONFIGURE_DEPENDS
  ${FRONTEND_DIR}/src/* ${FRONTEND_DIR}/index.html ${FRONTEND_DIR}/vite.config.* ${FRONTEND_DIR}/package.json)
set(_npm_stamp ${CMAKE_BINARY_DIR}/frontend/npm-ci.stamp)
set(_build_stamp ${CMAKE_BINARY_DIR}/frontend/vite-build.stamp)
set(_assets_cpp ${CMAKE_BINARY_DIR}/generated/frontend_assets.cpp)

add_custom_command(OUTPUT ${_npm_stamp}
  COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${_npm_stamp}
  WORKING_DIRECTORY ${FRONTEND_DIR}
  DEPENDS ${FRONTEND_DIR}/package-lock.json
  COMMENT "Installing the front end's npm packages" VERBATIM)

# The C++ components' class names feed the stylesheet too.
file(GLOB _component_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/components/*.cpp)
add_custom_command(OUTPUT ${_build_stamp}
  COMMAND ${NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${_build_stamp}
  WORKING_DIRECTORY ${FRONTEND_DIR}
  DEPENDS ${_npm_stamp} ${_frontend_sources} ${_component_sources}
  COMMENT "Building the front end" VERBATIM)

add_custom_command(OUTPUT ${_assets_cpp}
  COMMAND tw_embed assets ${_assets_cpp} ${FRONTEND_DIST}
  DEPENDS tw_embed ${_build_stamp}
  COMMENT "Embedding frontend/dist" VERBATIM)

add_library(tw_frontend STATIC ${_assets_cpp})
target_include_directories(tw_frontend PUBLIC ${PROJECT_SOURCE_DIR}/src)

