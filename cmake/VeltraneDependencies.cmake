# The engine's third-party dependencies, all from Debian packages. Included by
# the build and by the installed package config, so an application that calls
# find_package(Veltrane) finds the same libraries: the engine is a static
# library, so the libraries it links privately are still linked into the
# application.
#
# Three lists say who links what:
# - VELTRANE_PUBLIC_DEPENDENCIES: what the engine's public headers need
#   (an application compiles against them too).
# - VELTRANE_PLATFORM_DEPENDENCIES: what only the platform layer
#   (Source/Platform/) uses; private to it.
# - VELTRANE_DEPENDENCIES: what the engine's own sources use; private to the
#   engine library.
include(CMakeFindDependencyMacro)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_dependency(Threads)
set(VELTRANE_PUBLIC_DEPENDENCIES Threads::Threads)
set(VELTRANE_PLATFORM_DEPENDENCIES Threads::Threads ${CMAKE_DL_LIBS})
set(VELTRANE_DEPENDENCIES)

# Lua 5.4, the shared C build: native modules loaded from "Modules" bind to
# this same interpreter. Public headers hand out lua_State.
find_dependency(Lua 5.4)
if(NOT TARGET Veltrane::Lua)
    add_library(Veltrane::Lua INTERFACE IMPORTED)
    set_target_properties(Veltrane::Lua PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${LUA_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "${LUA_LIBRARIES}")
endif()
list(APPEND VELTRANE_PUBLIC_DEPENDENCIES Veltrane::Lua)

# JSON: settings, tables and the other JSON files. Public headers declare
# functions on nlohmann::json through its forward header.
find_dependency(nlohmann_json 3.10)
list(APPEND VELTRANE_PUBLIC_DEPENDENCIES nlohmann_json::nlohmann_json)

# SDL2: windows, input, message boxes and the clipboard.
find_dependency(SDL2)
list(APPEND VELTRANE_PLATFORM_DEPENDENCIES SDL2::SDL2)

# libuuid for new identifiers (no CMake config of its own).
if(NOT TARGET Veltrane::Uuid)
    find_library(VELTRANE_UUID_LIBRARY uuid REQUIRED)
    find_path(VELTRANE_UUID_INCLUDE_DIR uuid/uuid.h REQUIRED)
    add_library(Veltrane::Uuid INTERFACE IMPORTED)
    set_target_properties(Veltrane::Uuid PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${VELTRANE_UUID_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "${VELTRANE_UUID_LIBRARY}")
endif()
list(APPEND VELTRANE_PLATFORM_DEPENDENCIES Veltrane::Uuid)

# libcurl: web paths are downloaded into the web cache.
find_dependency(CURL)
list(APPEND VELTRANE_PLATFORM_DEPENDENCIES CURL::libcurl)

# cairo: drawing on windows without the renderer (no CMake config of its own).
find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::VeltraneCairo)
    pkg_check_modules(VeltraneCairo REQUIRED IMPORTED_TARGET GLOBAL cairo)
endif()
list(APPEND VELTRANE_PLATFORM_DEPENDENCIES PkgConfig::VeltraneCairo)

# FreeType: fonts render their glyphs with it, and native windows draw a
# font's own face through cairo's FreeType backend.
if(NOT TARGET PkgConfig::VeltraneFreetype)
    pkg_check_modules(VeltraneFreetype REQUIRED IMPORTED_TARGET GLOBAL freetype2)
endif()
list(APPEND VELTRANE_DEPENDENCIES PkgConfig::VeltraneFreetype)
list(APPEND VELTRANE_PLATFORM_DEPENDENCIES PkgConfig::VeltraneFreetype)

# Imath: its half type converts floats to and from half precision.
find_dependency(Imath CONFIG)
list(APPEND VELTRANE_DEPENDENCIES Imath::Imath)

# Zip packages: libzip (store, deflate, bzip2, encryption); LZMA entries are
# decoded with liblzma.
find_dependency(libzip CONFIG)
list(APPEND VELTRANE_DEPENDENCIES libzip::zip)
find_dependency(LibLZMA)
list(APPEND VELTRANE_DEPENDENCIES LibLZMA::LibLZMA)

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

# Vulkan: the renderer's device (the system loader; lavapipe in tests). The
# renderer's public headers and the platform's window surfaces use its types.
find_dependency(Vulkan)
list(APPEND VELTRANE_PUBLIC_DEPENDENCIES Vulkan::Vulkan)
list(APPEND VELTRANE_PLATFORM_DEPENDENCIES Vulkan::Vulkan)

# Bullet: the collision and dynamics library under physics and mesh
# picking. Its CMake config is broken on Debian; the pkg-config file is
# sound. Its headers stay out of the engine's public headers.
if(NOT TARGET PkgConfig::VeltraneBullet)
    pkg_check_modules(VeltraneBullet REQUIRED IMPORTED_TARGET GLOBAL bullet)
endif()
list(APPEND VELTRANE_DEPENDENCIES PkgConfig::VeltraneBullet)

# OpenAL Soft: the audio device, sounds, speakers and their effects, all
# behind the platform layer.
find_dependency(OpenAL)
list(APPEND VELTRANE_PLATFORM_DEPENDENCIES OpenAL::OpenAL)

# New dependencies go above this line, each with its find and its append to
# the list of the code that uses it.
