# Installs the built engine into a scratch prefix, configures and builds the
# application in app/ against it, and runs it.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${result}):\n${output}")
    endif()
    set(last_output "${output}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}")
# Headers private to the engine's sources need what the package does not
# export (the physics library's headers): none is installed.
string(REPLACE "," ";" private_headers "${PRIVATE_HEADERS}")
foreach(header IN LISTS private_headers)
    string(REGEX REPLACE "^Source/" "" header "${header}")
    if(EXISTS "${prefix}/include/Veltrane/${header}")
        message(FATAL_ERROR "private header installed: ${header}")
    endif()
endforeach()
# A sanitized engine needs the sanitizer's runtime in the application too.
string(REPLACE ";" " " flags "${SANITIZER_FLAGS}")
run(${CMAKE_COMMAND} -S "${APP_SOURCE_DIR}" -B "${WORK_DIR}/app" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/app")
run("${WORK_DIR}/app/installed_app")
if(NOT last_output MATCHES "Hello from an installed engine")
    message(FATAL_ERROR "unexpected output: ${last_output}")
endif()
