# BOOTX64.EFI: the loader's sources and the decompression libraries built
# freestanding, checked for code that is unsafe on the firmware's stack, linked
# with the project's linker script into an ELF shared object, then converted
# into a PE32+ EFI application.
include(${CMAKE_SOURCE_DIR}/cmake/FreestandingLibc.cmake)

# Firmware takes interrupts on the loader's stack (no red zone) and gives it
# no thread pointer (a global stack guard, none in %fs).
set(ORVIA_EFI_FLAGS ${ORVIA_FREESTANDING_FLAGS} -O2 -fpic -fvisibility=hidden -fshort-wchar
    -mno-red-zone -fstack-protector-strong -mstack-protector-guard=global
    -ffunction-sections -fdata-sections)
include(${CMAKE_SOURCE_DIR}/cmake/EfiDecompression.cmake)

set(ORVIA_EFI_MACHINE_DIR ${ORVIA_BOOT_DIR}/platform/efi/arch/x86_64)
# The machine's side of the seam, which host programs replace with their own.
file(GLOB ORVIA_EFI_IMAGE_ONLY_SOURCES CONFIGURE_DEPENDS ${ORVIA_EFI_MACHINE_DIR}/machine/*.cpp
    ${ORVIA_EFI_MACHINE_DIR}/machine/*.S ${ORVIA_BOOT_DIR}/platform/efi/firmware/*.cpp)
set(ORVIA_EFI_LINKER_SCRIPT ${ORVIA_EFI_MACHINE_DIR}/image.ld)

find_program(ORVIA_LD ld REQUIRED)
find_program(ORVIA_OBJCOPY objcopy REQUIRED)
find_program(ORVIA_OBJDUMP objdump REQUIRED)
find_program(ORVIA_PYTHON python3 REQUIRED)


add_library(orvia_efi_objects OBJECT ${ORVIA_LOADER_SOURCES} ${ORVIA_LIBC_SOURCES}
    ${ORVIA_LIBC_RUNTIME_SOURCES} ${ORVIA_EFI_IMAGE_ONLY_SOURCES} ${ORVIA_BUILD_VERSION_SOURCE})
add_dependencies(orvia_efi_objects orvia_build_version_source)
target_include_directories(orvia_efi_objects PRIVATE ${ORVIA_BOOT_DIR})
target_include_directories(orvia_efi_objects SYSTEM PRIVATE ${ORVIA_EFI_DECOMPRESSION_INCLUDES})
target_compile_options(orvia_efi_objects PRIVATE ${ORVIA_EFI_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${ORVIA_WARNINGS}>)

set(ORVIA_EFI_DIR ${CMAKE_BINARY_DIR}/efi)
set(ORVIA_EFI_SHARED_OBJECT ${ORVIA_EFI_DIR}/BOOTX64.so)
set(ORVIA_EFI_IMAGE ${ORVIA_EFI_DIR}/BOOTX64.EFI)

set(ORVIA_EFI_LINKED_OBJECTS $<TARGET_OBJECTS:orvia_efi_objects>
    $<TARGET_OBJECTS:orvia_efi_decompression>)
set(ORVIA_EFI_OBJECT_CHECK ${CMAKE_SOURCE_DIR}/cmake/check-efi-objects.py)
set(ORVIA_EFI_OBJECTS_CHECKED ${ORVIA_EFI_DIR}/objects-checked)

add_custom_command(OUTPUT ${ORVIA_EFI_OBJECTS_CHECKED}
    COMMAND ${ORVIA_PYTHON} ${ORVIA_EFI_OBJECT_CHECK} --objdump ${ORVIA_OBJDUMP}
        ${ORVIA_EFI_LINKED_OBJECTS}
    COMMAND ${CMAKE_COMMAND} -E touch ${ORVIA_EFI_OBJECTS_CHECKED}
    DEPENDS orvia_efi_objects orvia_efi_decompression ${ORVIA_EFI_LINKED_OBJECTS}
        ${ORVIA_EFI_OBJECT_CHECK}
    COMMAND_EXPAND_LISTS
    COMMENT "Checking the EFI image's objects for red-zone use and %fs accesses")

# --no-undefined: a shared object may otherwise leave symbols for a dynamic
# linker that the firmware does not have. --gc-sections: every function and
# object has a section of its own, and those that nothing reaches from the
# entry point or the constructors stay out of the image. pack-relative-relocs:
# the relative relocations as addresses and bitmaps, some 200 bytes in place
# of 24 for each of about a thousand pointers.
add_custom_command(OUTPUT ${ORVIA_EFI_SHARED_OBJECT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVIA_EFI_DIR}
    COMMAND ${ORVIA_LD} -shared -Bsymbolic -nostdlib --no-undefined -znocombreloc
        -z pack-relative-relocs --gc-sections
        -T ${ORVIA_EFI_LINKER_SCRIPT} -o ${ORVIA_EFI_SHARED_OBJECT} ${ORVIA_EFI_LINKED_OBJECTS}
    DEPENDS ${ORVIA_EFI_OBJECTS_CHECKED} ${ORVIA_EFI_LINKED_OBJECTS} ${ORVIA_EFI_LINKER_SCRIPT}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the EFI image")

# The firmware needs no symbols; the shared object keeps them (and the debug
# information) for debuggers. objcopy has no way to mark the image NX
# compatible: a check of the sections and relocations does, after it.
set(ORVIA_PE_NX_COMPAT ${CMAKE_SOURCE_DIR}/cmake/pe-nx-compat.py)
add_custom_command(OUTPUT ${ORVIA_EFI_IMAGE}
    COMMAND ${ORVIA_OBJCOPY} -j .text -j .reloc -j .data -j .bss -j .dynamic -j .rela -j .relr
        --strip-all
        --target efi-app-x86_64 --subsystem=10 ${ORVIA_EFI_SHARED_OBJECT}
        ${ORVIA_EFI_IMAGE}.unmarked
    COMMAND ${ORVIA_PYTHON} ${ORVIA_PE_NX_COMPAT} ${ORVIA_EFI_IMAGE}.unmarked
    COMMAND ${CMAKE_COMMAND} -E rename ${ORVIA_EFI_IMAGE}.unmarked ${ORVIA_EFI_IMAGE}
    DEPENDS ${ORVIA_EFI_SHARED_OBJECT} ${ORVIA_PE_NX_COMPAT}
    COMMENT "Converting the EFI image to PE32+")

add_custom_target(efi_image ALL DEPENDS ${ORVIA_EFI_IMAGE})
