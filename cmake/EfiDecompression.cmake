# zlib and zstd for the EFI image, compiled from the distribution's source
# packages (fetched by scripts/setup) with the image's flags: the archives the
# distribution ships are built for Linux programs (red zone, stack guard in
# %fs). Only what decompression needs is compiled.

if(DEFINED ENV{ORVIA_SOURCE_CACHE})
    set(ORVIA_SOURCE_CACHE_DEFAULT $ENV{ORVIA_SOURCE_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(ORVIA_SOURCE_CACHE_DEFAULT $ENV{XDG_CACHE_HOME}/orvia-boot/sources)
else()
    set(ORVIA_SOURCE_CACHE_DEFAULT $ENV{HOME}/.cache/orvia-boot/sources)
endif()
set(ORVIA_SOURCE_CACHE ${ORVIA_SOURCE_CACHE_DEFAULT} CACHE PATH
    "Where scripts/setup keeps the distribution's source packages")

# ORVIA_SOURCE_<name>: the verified source tree of each listed package.
set(ORVIA_SOURCE_PACKAGE_LIST ${CMAKE_SOURCE_DIR}/cmake/source-packages)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVIA_SOURCE_PACKAGE_LIST})
file(STRINGS ${ORVIA_SOURCE_PACKAGE_LIST} ORVIA_SOURCE_PACKAGES REGEX "^[^#]")
foreach(line ${ORVIA_SOURCE_PACKAGES})
    string(REPLACE " " ";" fields ${line})
    list(GET fields 0 name)
    list(GET fields 1 version)
    string(REGEX REPLACE "^[0-9]+:" "" version ${version})
    set(dir ${ORVIA_SOURCE_CACHE}/${name}_${version})
    if(NOT EXISTS ${dir}/verified)
        message(FATAL_ERROR "The source package ${name} ${version} is not in ${dir}: "
            "run scripts/setup first (it fetches it into ORVIA_SOURCE_CACHE).")
    endif()
    set(ORVIA_SOURCE_${name} ${dir}/source)
endforeach()

set(ORVIA_ZLIB_DIR ${ORVIA_SOURCE_zlib})
set(ORVIA_ZSTD_DIR ${ORVIA_SOURCE_libzstd}/lib)

add_library(orvia_efi_decompression OBJECT
    ${ORVIA_ZLIB_DIR}/adler32.c ${ORVIA_ZLIB_DIR}/crc32.c ${ORVIA_ZLIB_DIR}/inffast.c
    ${ORVIA_ZLIB_DIR}/inflate.c ${ORVIA_ZLIB_DIR}/inftrees.c ${ORVIA_ZLIB_DIR}/uncompr.c
    ${ORVIA_ZLIB_DIR}/zutil.c
    ${ORVIA_ZSTD_DIR}/common/entropy_common.c ${ORVIA_ZSTD_DIR}/common/error_private.c
    ${ORVIA_ZSTD_DIR}/common/fse_decompress.c ${ORVIA_ZSTD_DIR}/common/xxhash.c
    ${ORVIA_ZSTD_DIR}/common/zstd_common.c
    ${ORVIA_ZSTD_DIR}/decompress/huf_decompress.c ${ORVIA_ZSTD_DIR}/decompress/zstd_ddict.c
    ${ORVIA_ZSTD_DIR}/decompress/zstd_decompress.c
    ${ORVIA_ZSTD_DIR}/decompress/zstd_decompress_block.c)
target_compile_options(orvia_efi_decompression PRIVATE ${ORVIA_EFI_FLAGS})
# zstd's own library build prefixes its hash functions; no hand-written
# assembly (it is not built with the image's flags), no legacy frame formats,
# no tracing hooks (weak symbols the image cannot resolve). No second copy of
# every Huffman and sequence decoder for processors with BMI2: the image would
# carry both and pick one at run time. zstd's API stays hidden like the
# loader's own symbols, so that the linker drops what the loader never calls.
# zlib builds its CRC-32 tables at their first use, in zero data that the file
# does not store (9 KiB; only gzip streams and boot archives need them).
target_compile_definitions(orvia_efi_decompression PRIVATE XXH_NAMESPACE=ZSTD_ ZSTD_DISABLE_ASM
    ZSTD_LEGACY_SUPPORT=0 ZSTD_TRACE=0 DYNAMIC_BMI2=0 ZSTDLIB_VISIBLE= ZSTDERRORLIB_VISIBLE=
    DYNAMIC_CRC_TABLE)

# The libraries' headers, alone in a directory of their own: the source trees
# hold internal headers, the system's include directory the host's C library.
set(ORVIA_EFI_DECOMPRESSION_INCLUDES ${CMAKE_BINARY_DIR}/efi/include)
foreach(header ${ORVIA_ZLIB_DIR}/zlib.h ${ORVIA_ZLIB_DIR}/zconf.h ${ORVIA_ZSTD_DIR}/zstd.h
        ${ORVIA_ZSTD_DIR}/zstd_errors.h)
    get_filename_component(name ${header} NAME)
    configure_file(${header} ${ORVIA_EFI_DECOMPRESSION_INCLUDES}/${name} COPYONLY)
endforeach()
