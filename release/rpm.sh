# shellcheck shell=bash
# An RPM for each platform that RPM distributions ship for: the static
# program, which needs no C library, so that it runs on those whose glibc
# is older than ours, installing /usr/bin/x, its manual page and the
# licences, like the .deb. rpmlint checks them against release/rpmlint.toml.
# shellcheck source=release/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"
each=rpm

# The spec's facts, from the build and the changelog's top entry, its
# bullets made RPM's.
spec=$(cat "$src/release/rpm.spec.in")
changelog="* $(date -u -d "$(dpkg-parsechangelog -l "$src/release/changelog" -S Date)" '+%a %b %d %Y') \
$maintainer - $rpmversion-1
$(changes)"
for field in NAME:"$name" VERSION:"$rpmversion" SUMMARY:"${summary^}" \
    MAINTAINER:"$maintainer" DESCRIPTION:"$description" CHANGELOG:"$changelog"; do
    spec=${spec//@${field%%:*}@/${field#*:}}
done

make_artifact() {
    # rpmbuild's scripts take its folders unquoted, so they are made where
    # no space can be: not in this tree, which may have one. The files are
    # staged as they are installed, in root/.
    local top_dir=$tmp/rpm-$rpm
    stage rpm "$top_dir/sources/root"
    printf '%s\n' "${spec//@LICENSE@/$program_license}" >"$top_dir/$name.spec"
    # The build host is named, and every time is SOURCE_DATE_EPOCH, so that
    # any machine builds the same bytes. The program is stripped already,
    # by the tools of its own CPU, and has no build id for debuginfo.
    step "rpmbuild for $rpm" rpmbuild -bb --target "$rpm" \
        --define "_topdir $top_dir" --define "_sourcedir $top_dir/sources" \
        --define "_buildhost reproducible" --define "use_source_date_epoch_as_buildtime 1" \
        --define "clamp_mtime_to_source_date_epoch 1" --define "__os_install_post %{nil}" \
        --define "_build_id_links none" "$top_dir/$name.spec"
    artifact=$name-$rpmversion-1.$rpm.rpm
    mv "$top_dir/RPMS/$rpm/$artifact" "$out"
}

check_artifact() {
    [ -z "$(rpm -qpR "$out/$artifact" | grep -v '^rpmlib(')" ] ||
        die "$artifact requires more than rpm itself: $(rpm -qpR "$out/$artifact" | tr '\n' ' ')"
}

finish() {
    step "rpmlint on the RPMs" rpmlint --strict -c "$src/release/rpmlint.toml" "$out"/*.rpm
}
