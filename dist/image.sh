# shellcheck shell=bash
# The container image: an index of an image for each container platform of
# the table, each holding the program that was run from its tarball, with
# our licence and the notices of the code linked into it, tagged with the
# version and latest, in an OCI archive.
# shellcheck source=dist/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"
each=oci

# Each image is what a four-line Containerfile would declare (FROM scratch,
# COPY --chown=0:0 of the program and licences to /, ENTRYPOINT ["/x"]), in
# buildah's own commands: Debian 12's buildah build drops a platform's
# variant, which would make arm/v6 and arm/v5 one image.
export BUILDAH_ISOLATION=chroot
buildah=(buildah --root "$tmp/containers/root" --runroot "$tmp/containers/run" --storage-driver vfs)
step "buildah manifest create" "${buildah[@]}" manifest create "$name"
platforms=() tarballs=()

make_artifact() {
    local layer=$work/layer-$target platform os arch variant as container image files
    stage layer "$layer"
    find "$layer" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    mapfile -t files < <(contents layer | cut -d' ' -f1)
    for platform in ${oci//,/ }; do
        IFS=/ read -r os arch variant <<<"$platform"
        as=(--os "$os" --arch "$arch" ${variant:+--variant "$variant"})
        container=$("${buildah[@]}" from "${as[@]}" scratch)
        step "buildah copy for $platform" "${buildah[@]}" copy --chown 0:0 "$container" \
            "${files[@]/#/$layer/}" /
        step "buildah config for $platform" "${buildah[@]}" config "${as[@]}" \
            --entrypoint '["/x"]' --created-by "x from $pkg-$target.tar.gz" "$container"
        image=$("${buildah[@]}" commit -q --rm --timestamp "$SOURCE_DATE_EPOCH" --format oci "$container")
        step "buildah manifest add for $platform" "${buildah[@]}" manifest add "$name" "$image"
        platforms+=("$platform") tarballs+=("$pkg-$target.tar.gz")
    done
}

# Read back from the archive, the index has just the table's platforms, and
# each platform's image holds only its layer's files, owned by root and
# dated SOURCE_DATE_EPOCH, and its x is the program of its tarball.
finish() {
    local tag archive=oci-archive:$out/$pkg-oci.tar:$version created mtime i platform tarball
    local os arch variant image layers config
    for tag in "$version" latest; do
        step "buildah manifest push" "${buildah[@]}" manifest push -q --all --format oci \
            "$name" "oci:$tmp/layout:$tag"
    done
    find "$tmp/layout" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    tar -C "$tmp/layout" --sort=name --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX \
        --format=ustar -cf "$out/$pkg-oci.tar" blobs index.json oci-layout

    [ "$(skopeo inspect --raw "$archive" |
        jq -r '.manifests[].platform | [.os, .architecture, .variant // empty] | join("/")')" = \
        "$(printf '%s\n' "${platforms[@]}")" ] || die "$pkg-oci.tar has other platforms than the table"
    created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ) mtime=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T')
    for i in "${!platforms[@]}"; do
        platform=${platforms[i]} tarball=${tarballs[i]} target=${tarballs[i]#"$pkg-"}
        target=${target%.tar.gz}
        IFS=/ read -r os arch variant <<<"$platform"
        image=$tmp/image-${platform//\//-}
        step "skopeo copy of $platform" skopeo copy -q --override-os "$os" --override-arch "$arch" \
            ${variant:+--override-variant "$variant"} "$archive" "dir:$image"
        layers=$(jq -r '.layers[].digest | ltrimstr("sha256:")' "$image/manifest.json")
        [ "$(wc -l <<<"$layers")" = 1 ] || die "the $platform image has other than one layer"
        [ "$(tar --numeric-owner --full-time -tvzf "$image/$layers" | awk '{ print $1, $2, $4, $5, $6 }' | sort)" = \
            "$(contents layer | while read -r file _ mode; do
                echo "$([ "$mode" = 755 ] && echo -rwxr-xr-x || echo -rw-r--r--) 0/0 $mtime $file"
            done | sort)" ] || die "the $platform image holds other files than its layer's"
        unpack "$out/$tarball" "$tmp/open/$tarball"
        tar -xOzf "$image/$layers" x | cmp -s - "$tmp/open/$tarball/${tarball%.tar.gz}/x" ||
            die "the $platform image holds other than the program of $tarball"
        config=$image/$(jq -r '.config.digest | ltrimstr("sha256:")' "$image/manifest.json")
        [ "$(jq -r '[.created, .history[].created] | unique | join(" ")' "$config")" = "$created" ] ||
            die "the $platform image is not dated $created"
    done
}
