# Headers private to the engine's own sources: neither installed nor
# reached from Veltrane.h (Tests/Umbrella checks the second). A header of
# Source/Classes is private when it includes the physics library's headers,
# which the package does not export; when its file name is in
# VELTRANE_PRIVATE_HEADER_NAMES (the physics library's world: what uses it
# builds bodies through the library's headers); or when it includes a
# private header. Names rather than paths, so the rule follows a header
# that moves to another folder.
set(VELTRANE_PRIVATE_HEADER_NAMES SimulationWorld.h)

# Sets out to the private headers, as paths relative to the project folder.
function(veltrane_private_headers out)
    file(GLOB_RECURSE headers RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
        "${PROJECT_SOURCE_DIR}/Source/Classes/*.h")
    set(private)
    foreach(header IN LISTS headers)
        file(STRINGS "${PROJECT_SOURCE_DIR}/${header}" includes REGEX "^[ \t]*#[ \t]*include")
        string(MAKE_C_IDENTIFIER "${header}" id)
        set(includes_${id} "${includes}")
        get_filename_component(name "${header}" NAME)
        if(name IN_LIST VELTRANE_PRIVATE_HEADER_NAMES
           OR includes MATCHES "<(bt[A-Za-z]*\\.h|BulletCollision/|BulletDynamics/|LinearMath/)")
            list(APPEND private "${header}")
        endif()
    endforeach()
    # Whatever includes a private header is private too, to any depth.
    set(grown TRUE)
    while(grown)
        set(grown FALSE)
        foreach(header IN LISTS headers)
            if(header IN_LIST private)
                continue()
            endif()
            string(MAKE_C_IDENTIFIER "${header}" id)
            foreach(hidden IN LISTS private)
                string(REGEX REPLACE "^Source/Classes/" "" included "${hidden}")
                string(FIND "${includes_${id}}" "\"${included}\"" at)
                if(at GREATER -1)
                    list(APPEND private "${header}")
                    set(grown TRUE)
                    break()
                endif()
            endforeach()
        endforeach()
    endwhile()
    list(SORT private)
    set(${out} "${private}" PARENT_SCOPE)
endfunction()
