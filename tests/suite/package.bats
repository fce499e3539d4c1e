#!/usr/bin/env bats
# The install and the Debian package: what they hold, with which modes, and
# the package's metadata.

bats_require_minimum_version 1.5.0
load helpers

setup_file() {
    [[ -f $BUILD_DIR/CPackConfig.cmake ]] || skip "no configured build in BUILD_DIR"
    export STAGE="$BATS_FILE_TMPDIR/stage" PKG="$BATS_FILE_TMPDIR/pkg"
    DESTDIR="$STAGE" cmake --install "$BUILD_DIR" >/dev/null
    cpack -G DEB -B "$PKG" --config "$BUILD_DIR/CPackConfig.cmake" >/dev/null
}

# path, type and mode as `find -printf '%y %m'` shows them
FILES=(
    "usr/bin/vek-programcontrol f 755"
    "usr/bin/warning_dialog f 755"
    "usr/share/man/man1/warning_dialog.1.gz f 644"
    "usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh f 755"
    "usr/share/vek-tessavor/apps/vek-programcontrol/search_icon.sh l 777"
    "usr/share/vek-tessavor/apps/vek-programcontrol/locale/zh_CN.qm f 644"
    "usr/share/vek-tessavor/bin/about-dialog f 755"
    "usr/share/vek-tessavor/bin/search-icon f 755"
    "usr/share/vek-tessavor/tmp d 1777"
    "usr/share/polkit-1/actions/org.tessavor.programcontrol.policy f 644"
    "usr/share/applications/vek-programcontrol.desktop f 644"
    "usr/share/pixmaps/tessavor.png f 644"
)

@test "the install stages every file with its mode" {
    local entry path want
    for entry in "${FILES[@]}"; do
        path=${entry%% *}
        want=${entry#* }
        [[ $(find "$STAGE/$path" -maxdepth 0 -printf '%y %m') == "$want" ]] ||
            { echo "$path: $(find "$STAGE/$path" -maxdepth 0 -printf '%y %m' 2>&1), want $want"; return 1; }
    done
    cmp "$SUITE_DIR/change_file.sh" "$STAGE/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh"
    [[ $(readlink "$STAGE/usr/share/vek-tessavor/apps/vek-programcontrol/search_icon.sh") == ../../bin/search-icon ]]
}

@test "the package holds the same files, owned by root, the result folder sticky" {
    local deb listing entry path type mode
    deb=$(echo "$PKG"/*.deb)
    [[ -f $deb ]]
    listing=$(dpkg-deb -c "$deb")
    for entry in "${FILES[@]}"; do
        read -r path type mode <<<"$entry"
        local perms=-rwxr-xr-x
        case $type$mode in
            f644) perms=-rw-r--r-- ;;
            l777) perms=lrwxrwxrwx path="$path -> ../../bin/search-icon" ;;
            d1777) perms=drwxrwxrwt path=$path/ ;;
        esac
        grep -qE "^$perms root/root +[0-9]+ [0-9-]+ [0-9:]+ \./$path\$" <<<"$listing" ||
            { echo "not in the package as $perms: $path"; echo "$listing"; return 1; }
    done
    # Nothing beyond the install.
    [[ $(grep -vc '^d' <<<"$listing") -eq $(find "$STAGE" ! -type d | wc -l) ]]
}

@test "the package metadata names the program and its dependencies" {
    local deb
    deb=$(echo "$PKG"/*.deb)
    [[ $(dpkg-deb -f "$deb" Package) == vek-programcontrol ]]
    [[ $(dpkg-deb -f "$deb" Version) == "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")" ]]
    [[ $(dpkg-deb -f "$deb" Section) == utils ]]
    [[ -n $(dpkg-deb -f "$deb" Maintainer) ]]
    [[ -n $(dpkg-deb -f "$deb" Description) ]]
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    # From dpkg-shlibdeps, for the Qt programs, and the ones added by hand.
    local dep
    for dep in libqt5widgets5 libqt5core5a libc6 fonts-wqy-microhei pkexec util-linux; do
        [[ $depends == *"$dep"* ]] || { echo "Depends lacks $dep: $depends"; return 1; }
    done
}

@test "the packaged desktop entry starts the panel under the suite's name" {
    local entry="$STAGE/usr/share/applications/vek-programcontrol.desktop"
    grep -qx 'Name=Tessavor' "$entry"
    [[ $(grep '^Exec=' "$entry") == Exec=vek-programcontrol ]]
    [[ $(grep '^Icon=' "$entry") == Icon=tessavor ]]
}

@test "the polkit action asks for an administrator and keeps the answer" {
    local policy="$STAGE/usr/share/polkit-1/actions/org.tessavor.programcontrol.policy"
    grep -q '<allow_active>auth_admin_keep</allow_active>' "$policy"
    grep -q '>/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh</annotate>' "$policy"
    if command -v xmllint >/dev/null; then xmllint --noout "$policy"; fi
}

@test "the about program from the install starts and stays up until closed" {
    local about="$STAGE/usr/share/vek-tessavor/bin/about-dialog"
    run env QT_QPA_PLATFORM=offscreen timeout 3 "$about"
    # 124: still showing when timeout ended it.
    [[ $status -eq 124 ]]
}
