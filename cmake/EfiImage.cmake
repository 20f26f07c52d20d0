# BOOTX64.EFI: the loader's sources built freestanding, linked with the
# project's linker script into an ELF shared object against the distribution's
# static zlib and zstd, then converted into a PE32+ EFI application.
include(${CMAKE_SOURCE_DIR}/cmake/FreestandingLibc.cmake)

set(ORVIA_EFI_MACHINE_DIR ${ORVIA_BOOT_DIR}/platform/efi/arch/x86_64)
file(GLOB ORVIA_EFI_MACHINE_SOURCES CONFIGURE_DEPENDS ${ORVIA_EFI_MACHINE_DIR}/machine/*.cpp
    ${ORVIA_EFI_MACHINE_DIR}/machine/*.S)
set(ORVIA_EFI_LINKER_SCRIPT ${ORVIA_EFI_MACHINE_DIR}/image.ld)

find_program(ORVIA_LD ld REQUIRED)
find_program(ORVIA_OBJCOPY objcopy REQUIRED)
find_file(ORVIA_LIBZ_STATIC libz.a PATHS /usr/lib/x86_64-linux-gnu REQUIRED NO_DEFAULT_PATH)
find_file(ORVIA_LIBZSTD_STATIC libzstd.a PATHS /usr/lib/x86_64-linux-gnu REQUIRED
    NO_DEFAULT_PATH)

add_library(orvia_efi_objects OBJECT ${ORVIA_LOADER_SOURCES} ${ORVIA_LIBC_SOURCES}
    ${ORVIA_LIBC_RUNTIME_SOURCES} ${ORVIA_EFI_MACHINE_SOURCES})
# The libraries' headers, alone in a directory of their own: the system's
# include directory would bring in the host's C library.
set(ORVIA_EFI_DEPENDENCY_INCLUDES ${CMAKE_BINARY_DIR}/efi/include)
foreach(header zlib.h zconf.h zstd.h zstd_errors.h)
    find_file(ORVIA_HEADER_${header} ${header} PATHS /usr/include/x86_64-linux-gnu /usr/include
        REQUIRED NO_DEFAULT_PATH)
    configure_file(${ORVIA_HEADER_${header}} ${ORVIA_EFI_DEPENDENCY_INCLUDES}/${header} COPYONLY)
endforeach()

target_include_directories(orvia_efi_objects PRIVATE ${ORVIA_BOOT_DIR} ${CMAKE_SOURCE_DIR}/tools)
target_include_directories(orvia_efi_objects SYSTEM PRIVATE ${ORVIA_EFI_DEPENDENCY_INCLUDES})
target_compile_definitions(orvia_efi_objects PRIVATE ORVIA_EFI=1)
target_compile_options(orvia_efi_objects PRIVATE ${ORVIA_FREESTANDING_FLAGS}
    -O2 -fpic -fvisibility=hidden -fshort-wchar -mno-red-zone
    -fstack-protector-strong -mstack-protector-guard=global
    $<$<COMPILE_LANGUAGE:CXX>:${ORVIA_WARNINGS}>)

set(ORVIA_EFI_DIR ${CMAKE_BINARY_DIR}/efi)
set(ORVIA_EFI_SHARED_OBJECT ${ORVIA_EFI_DIR}/BOOTX64.so)
set(ORVIA_EFI_IMAGE ${ORVIA_EFI_DIR}/BOOTX64.EFI)

# --no-undefined: a shared object may otherwise leave symbols for a dynamic
# linker that the firmware does not have.
add_custom_command(OUTPUT ${ORVIA_EFI_SHARED_OBJECT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVIA_EFI_DIR}
    COMMAND ${ORVIA_LD} -shared -Bsymbolic -nostdlib --no-undefined -znocombreloc
        -T ${ORVIA_EFI_LINKER_SCRIPT} -o ${ORVIA_EFI_SHARED_OBJECT}
        $<TARGET_OBJECTS:orvia_efi_objects> ${ORVIA_LIBZSTD_STATIC} ${ORVIA_LIBZ_STATIC}
    DEPENDS orvia_efi_objects $<TARGET_OBJECTS:orvia_efi_objects> ${ORVIA_EFI_LINKER_SCRIPT}
        ${ORVIA_LIBZ_STATIC} ${ORVIA_LIBZSTD_STATIC}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the EFI image")

add_custom_command(OUTPUT ${ORVIA_EFI_IMAGE}
    COMMAND ${ORVIA_OBJCOPY} -j .text -j .reloc -j .data -j .dynamic -j .rela
        --target efi-app-x86_64 --subsystem=10 ${ORVIA_EFI_SHARED_OBJECT} ${ORVIA_EFI_IMAGE}
    DEPENDS ${ORVIA_EFI_SHARED_OBJECT}
    COMMENT "Converting the EFI image to PE32+")

add_custom_target(efi_image ALL DEPENDS ${ORVIA_EFI_IMAGE})
