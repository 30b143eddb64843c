# An RPM for each platform that RPM distributions ship for: the static
# program, which needs no C library, so that it runs on those whose glibc
# is older than ours, installing /usr/bin/x, its manual page and the
# licences, like the .deb. rpmlint checks them against dist/rpmlint.toml.
rows=$(targets name rpm run format)

# The spec's facts, from the build and the changelog's top entry, its
# bullets made RPM's. RPM's version has no hyphen: a snapshot's is
# VERSION~snapshot.
rpmversion=${version/-/\~}
spec=$(cat "$src/dist/rpm.spec.in")
changelog="* $(date -u -d "$(dpkg-parsechangelog -l "$src/dist/changelog" -S Date)" '+%a %b %d %Y') \
$maintainer - $rpmversion-1
$(dpkg-parsechangelog -l "$src/dist/changelog" -S Changes | sed -n 's/^  \* /- /p; s/^    /  /p')"
for field in NAME:"$name" VERSION:"$rpmversion" SUMMARY:"${summary^}" \
    MAINTAINER:"$maintainer" DESCRIPTION:"$description" CHANGELOG:"$changelog"; do
    spec=${spec//@${field%%:*}@/${field#*:}}
done

while read -r target rpm run format <&9; do
    [ "$rpm" != - ] || continue
    program=$(program "$target")
    # rpmbuild's scripts take its folders unquoted, so they are made where
    # no space can be: not in this tree, which may have one.
    sources=$tmp/rpm-$rpm/sources
    mkdir -p "$sources/licenses"
    cp "$program/bin/x" "$program/share/man/man1/x.1" "$sources"
    cp "$src/LICENSE" "$sources/licenses"
    notices "$target" | while read -r file as; do cp "$file" "$sources/licenses/$as"; done
    chmod 644 "$sources"/licenses/*
    printf '%s\n' "$spec" >"$tmp/rpm-$rpm/$name.spec"
    # The build host is named, and every time is SOURCE_DATE_EPOCH, so that
    # any machine builds the same bytes. The program is stripped already,
    # by the tools of its own CPU, and has no build id for debuginfo.
    step "rpmbuild for $rpm" rpmbuild -bb --target "$rpm" \
        --define "_topdir $tmp/rpm-$rpm" --define "_sourcedir $sources" \
        --define "_buildhost reproducible" --define "use_source_date_epoch_as_buildtime 1" \
        --define "clamp_mtime_to_source_date_epoch 1" --define "__os_install_post %{nil}" \
        --define "_build_id_links none" "$tmp/rpm-$rpm/$name.spec"
    mv "$tmp/rpm-$rpm/RPMS/$rpm/$name-$rpmversion-1.$rpm.rpm" "$out"
done 9<<<"$rows"

step "rpmlint on the RPMs" rpmlint -c "$src/dist/rpmlint.toml" "$out"/*.rpm

while read -r target rpm run format <&9; do
    [ "$rpm" != - ] || continue
    archive=$name-$rpmversion-1.$rpm.rpm
    [ -z "$(rpm -qpR "$out/$archive" | grep -v '^rpmlib(')" ] ||
        die "$archive requires more than rpm itself: $(rpm -qpR "$out/$archive" | tr '\n' ' ')"
    mkdir -p "$tmp/$archive"
    (cd "$tmp/$archive" && rpm2cpio "$top/$out/$archive" | cpio -idm --quiet)
    runner "$run"
    ships --static "$archive" "$tmp/$archive" "$tmp/$archive/usr/bin/x" \
        "$format.*(statically|static-pie).linked" "${launcher[@]}" "$tmp/$archive/usr/bin/x" -- \
        usr/bin/x usr/share/man/man1/x.1.gz usr/share/licenses/"$name"/LICENSE \
        $(notices "$target" | cut -d' ' -f2 | sed "s|^|usr/share/licenses/$name/|")
done 9<<<"$rows"
