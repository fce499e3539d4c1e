#!/usr/bin/env bats
# tools/test: which build folder it uses and what it hands to ctest. It runs a
# copy beside stand-ins for install-deps, cmake and ctest that record their
# arguments.

bats_require_minimum_version 1.5.0

setup() {
    HERE="$BATS_TEST_TMPDIR/checkout"
    mkdir -p "$HERE/tools" "$BATS_TEST_TMPDIR/bin"
    cp "$SUITE_DIR/../tools/test" "$HERE/tools/test"
    LOG="$BATS_TEST_TMPDIR/calls"
    export LOG
    local stub
    for stub in cmake ctest; do
        # shellcheck disable=SC2016  # $* and $LOG belong to the stand-in
        printf '#!/bin/bash\necho "%s $*" >>"$LOG"\n' "$stub" >"$BATS_TEST_TMPDIR/bin/$stub"
        chmod 755 "$BATS_TEST_TMPDIR/bin/$stub"
    done
    printf '#!/bin/bash\n' >"$HERE/tools/install-deps"
    chmod 755 "$HERE/tools/install-deps"
    PATH="$BATS_TEST_TMPDIR/bin:$PATH"
}

# arguments | build folder | what ctest gets after its own options
CASES=(
    "|@/build|"
    "-L unit|@/build|-L unit"
    "/elsewhere/b|/elsewhere/b|"
    "/elsewhere/b -R tst_form|/elsewhere/b|-R tst_form"
    "-R package -V|@/build|-R package -V"
)

@test "the first argument is the build folder unless it starts with -, the rest go to ctest" {
    local entry args build extra
    for entry in "${CASES[@]}"; do
        IFS='|' read -r args build extra <<<"$entry"
        build=${build/@/$HERE}
        : >"$LOG"
        # shellcheck disable=SC2086  # the table's words are the arguments
        "$HERE/tools/test" $args
        grep -qx "cmake -S $HERE -B $build .*" "$LOG" || { echo "$args:"; cat "$LOG"; return 1; }
        grep -qx "cmake --build $build .*" "$LOG" || { echo "$args:"; cat "$LOG"; return 1; }
        [[ $(grep '^ctest ' "$LOG") == "ctest --test-dir $build --output-on-failure -j $(nproc)${extra:+ $extra}" ]] ||
            { echo "$args:"; cat "$LOG"; return 1; }
    done
}
