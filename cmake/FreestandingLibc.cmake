# The freestanding C library of the EFI image and the flags of freestanding
# loader code. The EFI image and the C library's host test both use them.
include_guard(GLOBAL)

set(ORVIA_LIBC_DIR ${ORVIA_BOOT_DIR}/libc)
# The portable part, which the host test also builds (under prefixed names).
file(GLOB ORVIA_LIBC_SOURCES CONFIGURE_DEPENDS ${ORVIA_LIBC_DIR}/*.cpp)
# What binds the library to the image: the heap, object creation, the C++
# runtime hooks.
file(GLOB ORVIA_LIBC_RUNTIME_SOURCES CONFIGURE_DEPENDS ${ORVIA_LIBC_DIR}/runtime/*.cpp)

# stdint.h, stddef.h, stdarg.h and stdbool.h come from the compiler.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
    OUTPUT_VARIABLE ORVIA_COMPILER_RESOURCE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)

set(ORVIA_FREESTANDING_FLAGS -ffreestanding -nostdinc
    -isystem ${ORVIA_COMPILER_RESOURCE_DIR}/include -I${ORVIA_LIBC_DIR}/include
    -fno-asynchronous-unwind-tables
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)

# The library built as for the EFI image but under prefixed names
# (libc/PrefixedNames.h), so that a host program (its test, its benchmark)
# links it beside the host's own C library.
function(orvia_prefixed_libc)
    if(TARGET orvia_libc_prefixed)
        return()
    endif()
    add_library(orvia_libc_prefixed OBJECT ${ORVIA_LIBC_SOURCES})
    target_compile_options(orvia_libc_prefixed PRIVATE ${ORVIA_FREESTANDING_FLAGS}
        ${ORVIA_WARNINGS} -include ${ORVIA_LIBC_DIR}/PrefixedNames.h)
    target_link_libraries(orvia_libc_prefixed PRIVATE orvia_host_flags)
endfunction()
