#!/usr/bin/env bats
# The install and the Debian package: what they hold, with which modes, the
# package's metadata, and what lintian and the desktop's own validators say.
# The package is the one built from debian/ in a clean root (the deb_build
# test, packaging/build-deb).

bats_require_minimum_version 1.5.0
load helpers

setup_file() {
    [[ -f $BUILD_DIR/CMakeCache.txt ]] || skip "no configured build in BUILD_DIR"
    export STAGE="$BATS_FILE_TMPDIR/stage"
    DESTDIR="$STAGE" cmake --install "$BUILD_DIR" >/dev/null
    local arch
    arch=$(dpkg --print-architecture)
    DEB=$(echo "$BUILD_DIR"/deb/vek-programcontrol_*_"$arch".deb)
    CHANGES=$(echo "$BUILD_DIR"/deb/vek-programcontrol_*_"$arch".changes)
    export DEB CHANGES
}

# The tests of the built package; without one (packaging/build-deb needs
# root) they are skipped.
need_package() {
    [[ -f $DEB && -f $CHANGES ]] || skip "no package built in $BUILD_DIR/deb (the deb_build test needs root)"
}

# path, type and mode as `find -printf '%y %m'` shows them, and a link's target
FILES=(
    "usr/bin/vek-programcontrol f 755"
    "usr/bin/warning_dialog f 755"
    "usr/lib/vek-tessavor/warning_dialog l 777 ../../bin/warning_dialog"
    "usr/share/man/man1/warning_dialog.1.gz f 644"
    "usr/lib/vek-tessavor/about-dialog f 755"
    "usr/lib/vek-tessavor/search-icon f 755"
    "usr/lib/vek-tessavor/change-file f 755"
    "usr/share/man/man8/change-file.8.gz f 644"
    "usr/sbin/vek-blacklist l 777 ../lib/vek-tessavor/change-file"
    "usr/share/man/man8/vek-blacklist.8.gz l 777 change-file.8.gz"
    "usr/share/man/man5/vek-tessavor-policy.5.gz f 644"
    "usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh l 777 ../../../../lib/vek-tessavor/change-file"
    "usr/share/vek-tessavor/apps/vek-programcontrol/search_icon.sh l 777 ../../../../lib/vek-tessavor/search-icon"
    "usr/share/vek-tessavor/apps/vek-programcontrol/locale/zh_CN.qm f 644"
    "usr/share/vek-tessavor/bin/about-dialog l 777 ../../../lib/vek-tessavor/about-dialog"
    "usr/share/vek-tessavor/tmp l 777 /run/vek-tessavor/tmp"
    "usr/lib/tmpfiles.d/vek-programcontrol.conf f 644"
    "usr/share/polkit-1/actions/org.tessavor.programcontrol.policy f 644"
    "usr/share/applications/vek-programcontrol.desktop f 644"
    "usr/share/pixmaps/tessavor.png f 644"
    "usr/share/icons/hicolor/scalable/apps/tessavor.svg f 644"
    "usr/share/metainfo/org.tessavor.programcontrol.metainfo.xml f 644"
    "usr/share/man/man1/vek-programcontrol.1.gz f 644"
    "lib/systemd/system/vek-tessavor-reapply.service f 644"
    "lib/systemd/system/vek-tessavor-policy.path f 644"
    "lib/systemd/system/vek-exec-guard-names.service f 644"
    "lib/systemd/system/vek-exec-guard-preload.service f 644"
    "etc/vek-tessavor/blacklist.d d 755"
)
# What debhelper adds to the install from debian/.
DEBHELPER_FILES=(
    "usr/share/doc/vek-programcontrol/copyright f 644"
    "usr/share/doc/vek-programcontrol/changelog.gz f 644"
    "usr/share/doc/vek-programcontrol/NEWS.Debian.gz f 644"
    "usr/share/lintian/overrides/vek-programcontrol f 644"
    "usr/share/doc/vek-programcontrol/README.Debian f 644"
)
ICON_SIZES=(16 22 24 32 48 64 128 256)

@test "the install stages every file with its mode, the links relative within /usr" {
    local entry path type mode target got
    for entry in "${FILES[@]}"; do
        read -r path type mode target <<<"$entry"
        got=$(find "$STAGE/$path" -maxdepth 0 -printf '%y %m %l' 2>&1)
        [[ $got == "$type $mode $target" ]] || { echo "$path: $got, want $type $mode $target"; return 1; }
    done
    # Every link to a program resolves inside the stage.
    [[ -x $STAGE/usr/share/vek-tessavor/bin/about-dialog ]]
    [[ -x $STAGE/usr/share/vek-tessavor/apps/vek-programcontrol/search_icon.sh ]]
    [[ -x $STAGE/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh ]]
    [[ -x $STAGE/usr/lib/vek-tessavor/warning_dialog ]]
}

@test "no compiled program lies under /usr/share" {
    local file found=()
    while IFS= read -r -d '' file; do
        [[ $(head -c 4 "$file" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] && found+=("$file")
    done < <(find "$STAGE/usr/share" -type f -print0)
    [[ ${#found[@]} -eq 0 ]] || { printf 'ELF in /usr/share: %s\n' "${found[@]}"; return 1; }
}

# Every entry below a folder, one a line: "d PATH" for a folder (the stage's
# folder modes follow the umask), "TYPE MODE PATH" for a file, and a link
# with its target.
tree_listing() {
    (cd "$1" && find . -mindepth 1 \( -type d -printf 'd %P\n' \) -o \
        \( -type l -printf '%y %m %P -> %l\n' \) -o \( -printf '%y %m %P\n' \)) | LC_ALL=C sort
}

@test "the package holds exactly the install and debhelper's files from debian/, owned by root" {
    need_package
    local unpacked="$BATS_TEST_TMPDIR/unpacked" entry path type mode dir
    dpkg-deb -x "$DEB" "$unpacked"
    local want=()
    for entry in "${DEBHELPER_FILES[@]}"; do
        read -r path type mode <<<"$entry"
        want+=("$type $mode $path")
        dir=${path%/*}
        while [[ ! -d $STAGE/$dir ]]; do
            want+=("d $dir")
            dir=${dir%/*}
        done
    done
    diff -u <({ tree_listing "$STAGE"; printf '%s\n' "${want[@]}"; } | LC_ALL=C sort -u) \
        <(tree_listing "$unpacked")
    local listing
    listing=$(dpkg-deb -c "$DEB")
    if grep -v ' root/root ' <<<"$listing"; then echo "not owned by root"; return 1; fi
    # No folder outside the usual modes (the sticky one is made at boot).
    if grep -E '^d' <<<"$listing" | grep -vE '^drwxr-xr-x '; then return 1; fi
}

@test "the Ansible role is staged under the package's examples, file for file" {
    local examples="$STAGE/usr/share/doc/vek-programcontrol/examples/ansible"
    local role="$SUITE_DIR/../contrib/ansible"
    [[ -d $examples/roles ]] || { echo "no role in $examples"; return 1; }
    diff -u <(cd "$role" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort) \
        <(cd "$examples" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort)
    # The same bytes, every file readable by all as documentation is.
    diff -r "$role" "$examples"
    if find "$examples" -type f ! -perm 644 | grep .; then return 1; fi
}

@test "the source package holds exactly the checkout's files, in the native format" {
    need_package
    local dsc=${CHANGES%_*}.dsc
    [[ $(sed -n 's/^Format: //p' "$dsc") == "3.0 (native)" ]]
    grep -q '^Build-Depends: .*debhelper-compat (= 13)' "$dsc"
    local tarball name
    tarball=${dsc%/*}/$(sed -n 's/^ [0-9a-f]\{64\} [0-9]* \(.*\.tar\.xz\)$/\1/p' "$dsc")
    name=$(basename "$dsc" .dsc)
    name=${name/_/-}
    # dpkg-source leaves git's own files out (.gitignore, .gitattributes).
    diff -u <(git -C "$SUITE_DIR/.." ls-files --cached --others --exclude-standard |
        while IFS= read -r f; do [[ ! -e $SUITE_DIR/../$f && ! -L $SUITE_DIR/../$f ]] || echo "$f"; done |
        grep -vE '(^|/)\.git' | LC_ALL=C sort) \
        <(tar -tf "$tarball" | sed -n "s|^$name/||p" | grep -v '/$' | grep . | LC_ALL=C sort)
}

@test "the sticky answer folder is made by tmpfiles.d where the fixed path points" {
    local conf="$STAGE/usr/lib/tmpfiles.d/vek-programcontrol.conf"
    [[ $(grep -v '^#' "$conf") == "d $(readlink "$STAGE/usr/share/vek-tessavor/tmp") 1777 root root -" ]]
    ((EUID == 0)) || skip "systemd-tmpfiles makes root's folders only as root"
    local root="$BATS_TEST_TMPDIR/root"
    mkdir "$root"
    systemd-tmpfiles --root="$root" --create "$conf"
    [[ $(stat -c '%F %a %U:%G' "$root/run/vek-tessavor/tmp") == "directory 1777 root:root" ]]
}

@test "the package depends on pkexec and the libraries, and on no Essential package" {
    need_package
    [[ $(dpkg-deb -f "$DEB" Package) == vek-programcontrol ]]
    # debian/changelog names the version the project builds.
    [[ $(dpkg-deb -f "$DEB" Version) == "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")" ]]
    [[ $(dpkg-deb -f "$DEB" Section) == utils ]]
    [[ -n $(dpkg-deb -f "$DEB" Maintainer) ]]
    [[ -n $(dpkg-deb -f "$DEB" Description) ]]
    local depends dep
    depends=$(dpkg-deb -f "$DEB" Depends)
    # From dpkg-shlibdeps, for the Qt programs, and pkexec on its own: in
    # Debian 12 policykit-1 is only a transitional package.
    for dep in libqt5widgets5 libqt5core5a libc6; do
        [[ $depends == *"$dep "* ]] || { echo "Depends lacks $dep: $depends"; return 1; }
    done
    grep -qE '(^|, )pkexec(,|$)' <<<"$depends" || { echo "pkexec not a plain dependency: $depends"; return 1; }
    for dep in policykit-1 bash coreutils util-linux fonts-wqy-microhei; do
        ! grep -qE "(^|[ ,|])$dep( |,|$)" <<<"$depends" || { echo "Depends names $dep: $depends"; return 1; }
    done
    [[ $(dpkg-deb -f "$DEB" Recommends) == fonts-wqy-microhei ]]
}

@test "lintian reports no error and no warning on the source and binary packages" {
    need_package
    # Everything down to pedantic and experimental tags is printed; errors and
    # warnings fail.
    run lintian --fail-on error,warning --pedantic --display-experimental \
        --info "$CHANGES"
    echo "$output"
    [[ $status -eq 0 ]]
}

@test "every compiled program is hardened and carries no compiler notes" {
    need_package
    local file checked=0 unpacked="$BATS_TEST_TMPDIR/unpacked"
    dpkg-deb -x "$DEB" "$unpacked"
    while IFS= read -r -d '' file; do
        [[ $(head -c 4 "$file" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] || continue
        checked=$((checked + 1))
        local headers dynamic sections symbols
        headers=$(readelf -lW "$file")
        dynamic=$(readelf -dW "$file")
        sections=$(readelf -SW "$file")
        symbols=$(readelf --dyn-syms -W "$file")
        grep -q 'GNU_RELRO' <<<"$headers" || { echo "$file: no RELRO"; return 1; }
        grep -qE 'FLAGS.*\bNOW\b|BIND_NOW' <<<"$dynamic" || { echo "$file: no BIND_NOW"; return 1; }
        grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || { echo "$file: not PIE"; return 1; }
        grep -q '__stack_chk_fail' <<<"$symbols" || { echo "$file: no stack protector"; return 1; }
        ! grep -qE ' \.comment | \.note ' <<<"$sections" || { echo "$file: .comment or .note left"; return 1; }
        ! grep -q ' \.debug_' <<<"$sections" || { echo "$file: not stripped"; return 1; }
    done < <(find "$unpacked" -type f -print0)
    [[ $checked -ge 3 ]]
}

@test "a build without a type is RelWithDebInfo, and every source gets the hardening flags" {
    local tree="$BATS_TEST_TMPDIR/plain" debug="$BATS_TEST_TMPDIR/debug"
    (unset CXXFLAGS LDFLAGS; cmake -S "$SUITE_DIR/.." -B "$tree" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null)
    [[ $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$tree/CMakeCache.txt") == RelWithDebInfo ]]
    grep -q -- '-Wl,-z,now' <<<"$(sed -n 's/^CMAKE_EXE_LINKER_FLAGS:STRING=//p' "$tree/CMakeCache.txt")"
    local commands
    commands=$(grep '"command"' "$tree/compile_commands.json")
    [[ -n $commands ]]
    local flag
    for flag in -fstack-protector-strong -D_FORTIFY_SOURCE=2 -O2; do
        if grep -v -- "$flag" <<<"$commands"; then echo "not everywhere: $flag"; return 1; fi
    done
    # In a Debug build nothing is optimised behind the build type's back.
    (unset CXXFLAGS LDFLAGS; cmake -S "$SUITE_DIR/.." -B "$debug" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null)
    commands=$(grep '"command"' "$debug/compile_commands.json")
    grep -q 'search-icon' <<<"$commands"
    if grep -- '-O[1-3s]' <<<"$commands"; then return 1; fi
}

@test "copyright in the machine-readable format, changelog and manual pages compressed" {
    need_package
    local unpacked="$BATS_TEST_TMPDIR/unpacked"
    dpkg-deb -x "$DEB" "$unpacked"
    local doc="$unpacked/usr/share/doc/vek-programcontrol"
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
    grep -qx 'License: GPL-2+' "$doc/copyright"
    # gzip -9n: no name, no time stamp, so builds repeat byte for byte.
    local gz
    for gz in "$doc/changelog.gz" "$unpacked"/usr/share/man/man*/*.gz; do
        gzip -t "$gz"
        [[ $(od -An -tx1 -j4 -N4 "$gz" | tr -d ' ') == 00000000 ]] || { echo "$gz has a time stamp"; return 1; }
        (($(od -An -tu1 -j3 -N1 "$gz") & 8)) && { echo "$gz keeps a file name"; return 1; }
    done
    [[ $(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version) == "$(dpkg-deb -f "$DEB" Version)" ]]
}

@test "every program in /usr/bin has a manual page that man reads without warnings" {
    local program page warnings
    for program in "$STAGE"/usr/bin/*; do
        page="$STAGE/usr/share/man/man1/${program##*/}.1.gz"
        [[ -f $page ]] || { echo "no manual page for ${program##*/}"; return 1; }
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
        [[ -z $warnings ]] || { echo "$page: $warnings"; return 1; }
    done
}

@test "the icon in the hicolor theme at every size, and scalable" {
    local size png
    for size in "${ICON_SIZES[@]}"; do
        png="$STAGE/usr/share/icons/hicolor/${size}x${size}/apps/tessavor.png"
        [[ $(file -b "$png") == "PNG image data, $size x $size, "* ]] ||
            { echo "$png: $(file -b "$png" 2>&1)"; return 1; }
    done
    xmllint --noout "$STAGE/usr/share/icons/hicolor/scalable/apps/tessavor.svg"
    grep -q '<svg ' "$STAGE/usr/share/icons/hicolor/scalable/apps/tessavor.svg"
}

@test "the desktop entry starts the panel under the suite's name and passes desktop-file-validate" {
    local entry="$STAGE/usr/share/applications/vek-programcontrol.desktop"
    desktop-file-validate "$entry"
    grep -qx 'Name=Tessavor' "$entry"
    [[ $(grep '^Exec=' "$entry") == Exec=vek-programcontrol ]]
    [[ $(grep '^Icon=' "$entry") == Icon=tessavor ]]
    grep -qE '^Keywords=.+;$' "$entry"
    grep -qE '^Keywords\[zh_CN\]=.+;$' "$entry"
}

@test "the AppStream description validates and launches the packaged desktop entry" {
    local metainfo="$STAGE/usr/share/metainfo/org.tessavor.programcontrol.metainfo.xml"
    appstreamcli validate --no-net --pedantic "$metainfo"
    local launchable
    launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
    [[ -f $STAGE/usr/share/applications/$launchable ]]
    grep -q "<release version=\"$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")\"" "$metainfo"
}

@test "the polkit action asks for an administrator every time" {
    local policy="$STAGE/usr/share/polkit-1/actions/org.tessavor.programcontrol.policy"
    grep -q '<allow_active>auth_admin</allow_active>' "$policy"
    if grep -q auth_admin_keep "$policy"; then return 1; fi
    grep -q '>/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh</annotate>' "$policy"
    xmllint --noout "$policy"
}

@test "the about program from the install starts and stays up until closed" {
    local about="$STAGE/usr/share/vek-tessavor/bin/about-dialog"
    run env QT_QPA_PLATFORM=offscreen timeout 3 "$about"
    # 124: still showing when timeout ended it.
    [[ $status -eq 124 ]]
}
