# Builds the panel as it was before rows were made as they come into view,
# from git history, as the reference that the scrolling scenario compares
# screenshots with. Without that history it leaves a note saying why, and
# the scenario skips.
#   cmake -DSOURCE=DIR -DCOMMIT=HASH -DOUT=DIR -P eager.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
find_program(GIT git)
if(NOT GIT)
    file(WRITE "${OUT}/unavailable" "git is not installed\n")
    return()
endif()
# A checkout owned by another user is still read: only its objects are used.
execute_process(
    COMMAND ${GIT} -c safe.directory=* -C "${SOURCE}" cat-file -e "${COMMIT}^{commit}"
    RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    file(WRITE "${OUT}/unavailable"
        "commit ${COMMIT} is not in the git history of ${SOURCE}: ${err}\n")
    return()
endif()
file(MAKE_DIRECTORY "${OUT}/src")
execute_process(
    COMMAND sh -c "\"$0\" -c safe.directory=* -C \"$1\" archive \"$2\" | tar -x -C \"$3\""
            ${GIT} "${SOURCE}" "${COMMIT}" "${OUT}/src"
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git archive of ${COMMIT} failed: ${rc}")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${OUT}/src" -B "${OUT}/build" -DBUILD_TESTING=OFF
            -DCMAKE_BUILD_TYPE=RelWithDebInfo
    RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the panel of ${COMMIT} failed: ${rc}")
endif()
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(
    COMMAND ${CMAKE_COMMAND} --build "${OUT}/build" --target vek-programcontrol -j ${jobs}
    RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the panel of ${COMMIT} failed: ${rc}")
endif()
