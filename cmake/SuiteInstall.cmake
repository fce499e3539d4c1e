# Installing the suite's compiled programs and the files around them.

# vek_install_suite_program(TARGET LINK...)
# Installs the program TARGET into VEK_LIB_DIR and, at every LINK (an absolute
# fixed path), a relative symbolic link to it, so the fixed paths keep working
# while the architecture-dependent file stays out of /usr/share.
function(vek_install_suite_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${VEK_LIB_DIR})
    foreach(link IN LISTS ARGN)
        get_filename_component(link_dir ${link} DIRECTORY)
        get_filename_component(link_name ${link} NAME)
        file(RELATIVE_PATH to ${link_dir} ${VEK_LIB_DIR}/${target})
        string(MAKE_C_IDENTIFIER ${link_dir} slot)
        set(made ${CMAKE_BINARY_DIR}/suite-links/${slot}/${link_name})
        file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/suite-links/${slot})
        file(CREATE_LINK ${to} ${made} SYMBOLIC)
        install(FILES ${made} DESTINATION ${link_dir})
    endforeach()
endfunction()

# vek_install_gzipped(FILE DESTINATION)
# Installs FILE compressed as Debian wants documentation and manual pages:
# gzip -9n, no name or time stamp, so two builds give the same bytes.
function(vek_install_gzipped file destination)
    get_filename_component(name ${file} NAME)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/gz/${destination}/${name}.gz)
    get_filename_component(out_dir ${out} DIRECTORY)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
        COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh ${file} ${out}
        DEPENDS ${file}
        VERBATIM)
    string(MAKE_C_IDENTIFIER gz_${destination}_${name} target)
    add_custom_target(${target} ALL DEPENDS ${out})
    install(FILES ${out} DESTINATION ${destination})
endfunction()
