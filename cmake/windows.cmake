# Windows build: header-only fmt and nlohmann-json from the Debian headers
# (copied into VRK_WIN_DEPS/include by scripts/build-windows.sh), and the
# manifest every program carries (UTF-8 code page, long paths).
enable_language(RC)

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${VRK_WIN_DEPS}/include"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${VRK_WIN_DEPS}/include")

set(VRK_MANIFEST_FILE "${CMAKE_CURRENT_LIST_DIR}/windows/vrktool.manifest")
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/manifest.rc.in" "${CMAKE_BINARY_DIR}/manifest.rc" @ONLY)
set(VRK_MANIFEST_RC "${CMAKE_BINARY_DIR}/manifest.rc")

# vrk_add_manifest(<target>): the program starts with UTF-8 as its code page.
function(vrk_add_manifest target)
  target_sources(${target} PRIVATE ${VRK_MANIFEST_RC})
endfunction()

# Tests running under Wine see the build machine's files on drive Z:.
if(CMAKE_CROSSCOMPILING)
  set(VRK_TARGET_PATH_PREFIX "Z:")
endif()
