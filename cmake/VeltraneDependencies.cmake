# The engine's third-party dependencies, all from Debian packages. Included by
# the build and by the installed package config, so an application that calls
# find_package(Veltrane) finds the same libraries.
include(CMakeFindDependencyMacro)

set(VELTRANE_DEPENDENCIES Threads::Threads Veltrane::Lua ${CMAKE_DL_LIBS})

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_dependency(Threads)

# Lua 5.4, the shared C build: native modules loaded from "Modules" bind to
# this same interpreter.
find_dependency(Lua 5.4)
if(NOT TARGET Veltrane::Lua)
    add_library(Veltrane::Lua INTERFACE IMPORTED)
    set_target_properties(Veltrane::Lua PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${LUA_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "${LUA_LIBRARIES}")
endif()

# SDL2: windows, input, message boxes and the clipboard.
find_dependency(SDL2)
list(APPEND VELTRANE_DEPENDENCIES SDL2::SDL2)

# Imath: its half type converts floats to and from half precision.
find_dependency(Imath CONFIG)
list(APPEND VELTRANE_DEPENDENCIES Imath::Imath)

# JSON: settings, tables and the other JSON files.
find_dependency(nlohmann_json 3.10)
list(APPEND VELTRANE_DEPENDENCIES nlohmann_json::nlohmann_json)

# libuuid for new identifiers (no CMake config of its own).
if(NOT TARGET Veltrane::Uuid)
    find_library(VELTRANE_UUID_LIBRARY uuid REQUIRED)
    find_path(VELTRANE_UUID_INCLUDE_DIR uuid/uuid.h REQUIRED)
    add_library(Veltrane::Uuid INTERFACE IMPORTED)
    set_target_properties(Veltrane::Uuid PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${VELTRANE_UUID_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "${VELTRANE_UUID_LIBRARY}")
endif()
list(APPEND VELTRANE_DEPENDENCIES Veltrane::Uuid)

# Zip packages: libzip (store, deflate, bzip2, encryption); LZMA entries are
# decoded with liblzma.
find_dependency(libzip CONFIG)
list(APPEND VELTRANE_DEPENDENCIES libzip::zip)
find_dependency(LibLZMA)
list(APPEND VELTRANE_DEPENDENCIES LibLZMA::LibLZMA)

# libcurl: web paths are downloaded into the web cache.
find_dependency(CURL)
list(APPEND VELTRANE_DEPENDENCIES CURL::libcurl)

# cairo: drawing on windows without the renderer (no CMake config of its own).
find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::VeltraneCairo)
    pkg_check_modules(VeltraneCairo REQUIRED IMPORTED_TARGET GLOBAL cairo)
endif()
list(APPEND VELTRANE_DEPENDENCIES PkgConfig::VeltraneCairo)

# stb from Debian's libstb: the block-compression encoders of stb_dxt are
# compiled into the shared library, so no implementation is defined here.
if(NOT TARGET Veltrane::Stb)
    find_library(VELTRANE_STB_LIBRARY stb REQUIRED)
    find_path(VELTRANE_STB_INCLUDE_DIR stb/stb_dxt.h REQUIRED)
    add_library(Veltrane::Stb INTERFACE IMPORTED)
    set_target_properties(Veltrane::Stb PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${VELTRANE_STB_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "${VELTRANE_STB_LIBRARY}")
endif()
list(APPEND VELTRANE_DEPENDENCIES Veltrane::Stb)

# Vulkan: the renderer's device (the system loader; lavapipe in tests).
find_dependency(Vulkan)
list(APPEND VELTRANE_DEPENDENCIES Vulkan::Vulkan)

# New dependencies go above this line, each with its find and its append.

function(veltrane_link_dependencies target)
    target_link_libraries(${target} PUBLIC ${VELTRANE_DEPENDENCIES})
endfunction()
