# Compiler and linker flags as Debian builds its packages: dpkg-buildflags with
# every hardening feature (stack protector, _FORTIFY_SOURCE, RELRO, BIND_NOW).
# Its -O2 -g are left out so that the build type alone decides optimisation and
# debug information. A caller that sets CXXFLAGS or LDFLAGS itself (a package
# build of its own) keeps exactly its flags. Included before project(): the
# _INIT variables only count when the language is enabled.
if(DEFINED CMAKE_CXX_FLAGS OR DEFINED ENV{CXXFLAGS} OR DEFINED ENV{LDFLAGS})
    return()
endif()
set(vek_buildflags_env
    DEB_BUILD_MAINT_OPTIONS=hardening=+all
    "DEB_CXXFLAGS_MAINT_STRIP=-O2 -g")
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env ${vek_buildflags_env} dpkg-buildflags --get ${kind}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        OUTPUT_VARIABLE vek_${kind}
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE rc
        ERROR_QUIET)
    if(NOT rc EQUAL 0)
        message(STATUS "dpkg-buildflags not usable: the compiler's default flags")
        return()
    endif()
endforeach()
# CMake has no CPPFLAGS of its own; the preprocessor flags go with the C++ ones.
set(CMAKE_CXX_FLAGS_INIT "${vek_CPPFLAGS} ${vek_CXXFLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${vek_LDFLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${vek_LDFLAGS}")
