# Warnings are errors for every target of the project.
function(nv_target_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Werror)
endfunction()
