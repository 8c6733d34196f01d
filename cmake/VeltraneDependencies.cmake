# The engine's third-party dependencies, all from Debian packages. Included by
# the build and by the installed package config, so an application that calls
# find_package(Veltrane) finds the same libraries.
include(CMakeFindDependencyMacro)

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

# JSON: settings, tables and the other JSON files.
find_dependency(nlohmann_json 3.10)

# SDL2: windows, input and the clipboard.
find_dependency(SDL2)

# libuuid for new identifiers (no CMake config of its own).
if(NOT TARGET Veltrane::Uuid)
    find_library(VELTRANE_UUID_LIBRARY uuid REQUIRED)
    find_path(VELTRANE_UUID_INCLUDE_DIR uuid/uuid.h REQUIRED)
    add_library(Veltrane::Uuid INTERFACE IMPORTED)
    set_target_properties(Veltrane::Uuid PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${VELTRANE_UUID_INCLUDE_DIR}"
        INTERFACE_LINK_LIBRARIES "${VELTRANE_UUID_LIBRARY}")
endif()

function(veltrane_link_dependencies target)
    target_link_libraries(${target} PUBLIC Threads::Threads Veltrane::Lua nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS}
        SDL2::SDL2 Veltrane::Uuid)
endfunction()
