include_guard(GLOBAL)
# A BPF program compiled with its CO-RE relocations, and the skeleton that
# bpftool makes of it for libbpf to load:
#   vek_bpf_skeleton(SOURCE SKELETON_NAME OUTPUT_HEADER [DEPENDS ...])
find_program(BPF_CLANG clang REQUIRED)
find_program(BPFTOOL bpftool PATHS /usr/sbin /sbin REQUIRED)
execute_process(COMMAND uname -m OUTPUT_VARIABLE VEK_BPF_MACHINE OUTPUT_STRIP_TRAILING_WHITESPACE)
if(VEK_BPF_MACHINE STREQUAL "x86_64")
    set(VEK_BPF_ARCH x86)
elseif(VEK_BPF_MACHINE STREQUAL "aarch64")
    set(VEK_BPF_ARCH arm64)
else()
    set(VEK_BPF_ARCH ${VEK_BPF_MACHINE})
endif()

function(vek_bpf_skeleton source name header)
    cmake_parse_arguments(BPF "" "" "DEPENDS" ${ARGN})
    get_filename_component(base ${header} NAME_WE)
    get_filename_component(folder ${source} DIRECTORY)
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${base}.bpf.o)
    add_custom_command(OUTPUT ${object}
        COMMAND ${BPF_CLANG} -g -O2 -Wall -target bpf -D__TARGET_ARCH_${VEK_BPF_ARCH}
            -I/usr/include/${CMAKE_LIBRARY_ARCHITECTURE} -I${folder}
            -c ${source} -o ${object}
        DEPENDS ${source} ${BPF_DEPENDS}
        COMMENT "Compiling the BPF program ${base}")
    add_custom_command(OUTPUT ${header}
        COMMAND ${BPFTOOL} gen skeleton ${object} name ${name} > ${header}
        DEPENDS ${object}
        COMMENT "Generating the skeleton of ${base}")
endfunction()
