# Warnings are errors for every target of the project. GCC 12's maybe-uninitialized analysis reports
# std::optional members of Qt types as uninitialised at -O2 where they are not; it stays a warning.
# (Clang, used for the fuzz targets, has no such option.)
function(nv_target_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Werror
                                             $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized>)
endfunction()
