# The project's version and the commit of the checkout, written on every build
# into one C source (rewritten only when it changes). The host tools link it
# as the object library orvia_build_version, the EFI image compiles it with
# its own objects; tests and fuzzers take the loader's text from orvia_host.
set(ORVIA_BUILD_VERSION_SOURCE ${CMAKE_BINARY_DIR}/generated/build_version.c)
add_custom_target(orvia_build_version_source
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
        -DOUTPUT=${ORVIA_BUILD_VERSION_SOURCE} -DVERSION=${PROJECT_VERSION}
        -P ${CMAKE_SOURCE_DIR}/cmake/write-build-version.cmake
    BYPRODUCTS ${ORVIA_BUILD_VERSION_SOURCE}
    COMMENT "Looking up the commit of the checkout")
add_library(orvia_build_version OBJECT ${ORVIA_BUILD_VERSION_SOURCE})
add_dependencies(orvia_build_version orvia_build_version_source)

# --version and the exit statuses of the host tools.
file(GLOB ORVIA_TOOL_CLI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/cli/*.cpp)
add_library(orvia_tool_cli STATIC ${ORVIA_TOOL_CLI_SOURCES})
target_include_directories(orvia_tool_cli PUBLIC ${CMAKE_SOURCE_DIR}/tools/cli
    ${CLI11_INCLUDE_DIR})
target_compile_options(orvia_tool_cli PRIVATE ${ORVIA_WARNINGS})
target_link_libraries(orvia_tool_cli PUBLIC orvia_host_flags)
