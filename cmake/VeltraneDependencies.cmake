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

# SDL2: windows, input, message boxes and the clipboard.
find_dependency(SDL2)

# Imath: its half type converts floats to and from half precision.
find_dependency(Imath CONFIG)

function(veltrane_link_dependencies target)
    target_link_libraries(${target} PUBLIC Threads::Threads Veltrane::Lua SDL2::SDL2 Imath::Imath ${CMAKE_DL_LIBS})
endfunction()
