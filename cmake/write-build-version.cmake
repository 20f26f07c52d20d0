# Writes OUTPUT, the C source of the build's version and commit, from VERSION
# and the git checkout at SOURCE_DIR. Run on every build; the file is rewritten
# only when its text changes, so that an unchanged checkout relinks nothing.
set(commit "unknown")
find_program(git_program git)
if(git_program)
    execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
        OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE head_status ERROR_QUIET)
    if(head_status EQUAL 0 AND head)
        set(commit ${head})
        # Tracked files changed since that commit: the build is not that commit.
        execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} status --porcelain
                --untracked-files=no
            OUTPUT_VARIABLE changes RESULT_VARIABLE changes_status ERROR_QUIET)
        if(changes_status EQUAL 0 AND NOT changes STREQUAL "")
            string(APPEND commit "-modified")
        endif()
    endif()
endif()
set(text "/* Written by cmake/write-build-version.cmake. */
const char gOrviaVersion[] = \"${VERSION}\";
const char gOrviaCommit[] = \"${commit}\";
/* Found in the image by orvia-boot volume. */
const char gOrviaLoaderVersion[] = \"Orvia boot loader ${VERSION}, commit ${commit}\";
")
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
