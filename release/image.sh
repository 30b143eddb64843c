# shellcheck shell=bash
# The container image: an index of an image for each container platform of
# the table, each holding the program that was run from its tarball, with
# our licence and the notices of the code linked into it, run as a user
# with no rights, 65532, tagged with the version and latest, in an OCI
# archive. The index and each image say what they are in the annotations
# of OCI's image spec (version, commit, date, licence, title and
# description); the project has no address for .source and .url.
# shellcheck source=release/globals.sh
. "$(dirname "${BASH_SOURCE[0]}")/globals.sh"
each=oci

# Each image is what a four-line Containerfile would declare (FROM scratch,
# COPY --chown=0:0 of the program and licences to /, ENTRYPOINT ["/x"]), in
# buildah's own commands: Debian 12's buildah build drops a platform's
# variant, which would make arm/v6 and arm/v5 one image.
export BUILDAH_ISOLATION=chroot
buildah=(buildah --root "$tmp/containers/root" --runroot "$tmp/containers/run" --storage-driver vfs)

start() {
    step "buildah manifest create" "${buildah[@]}" manifest create "$name"
    platforms=() tarballs=() licenses=()
}

# The annotations of an image or the index whose licence is $1, as
# KEY=VALUE lines.
annotations() { # license
    printf 'org.opencontainers.image.%s\n' "title=$name" "description=$summary" "version=$version" \
        ${commit:+"revision=$commit"} "created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ)" "licenses=$1"
}

make_artifact() {
    local layer=$work/layer-$target platform os arch variant as container image files described
    stage layer "$layer"
    find "$layer" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    mapfile -t files < <(contents layer | cut -d' ' -f1)
    # An image FROM scratch has no base: buildah's empty base.name and
    # base.digest go.
    mapfile -t described < <(annotations "$program_license")
    for platform in ${oci//,/ }; do
        IFS=/ read -r os arch variant <<<"$platform"
        as=(--os "$os" --arch "$arch" ${variant:+--variant "$variant"})
        container=$("${buildah[@]}" from "${as[@]}" scratch)
        step "buildah copy for $platform" "${buildah[@]}" copy --chown 0:0 "$container" \
            "${files[@]/#/$layer/}" /
        step "buildah config for $platform" "${buildah[@]}" config "${as[@]}" \
            --entrypoint '["/x"]' --user 65532:65532 --created-by "x from $pkg-$target.tar.gz" \
            "${described[@]/#/--annotation=}" "${described[@]/#/--label=}" \
            --annotation=org.opencontainers.image.base.name- --annotation=org.opencontainers.image.base.digest- \
            "$container"
        image=$("${buildah[@]}" commit -q --rm --timestamp "$SOURCE_DATE_EPOCH" --format oci "$container")
        step "buildah manifest add for $platform" "${buildah[@]}" manifest add "$name" "$image"
        platforms+=("$platform") tarballs+=("$pkg-$target.tar.gz") licenses+=("$program_license")
    done
    holding[$pkg-oci.tar]+="$target $linked $layer/x"$'\n'
}

# Read back from the archive, the index has just the table's platforms, and
# each platform's image holds only its layer's files, owned by root and
# dated SOURCE_DATE_EPOCH, and its x is the program of its tarball.
finish() {
    local tag archive=oci-archive:$out/$pkg-oci.tar:$version created mtime i platform tarball index digest
    local os arch variant image layers config
    for tag in "$version" latest; do
        step "buildah manifest push" "${buildah[@]}" manifest push -q --all --format oci \
            "$name" "oci:$tmp/layout:$tag"
    done
    # buildah 1.28 annotates an index's entries, not the index itself: its
    # annotations are written here, into a blob that takes the old one's
    # place under both tags.
    index=$(jq -r '[.manifests[].digest] | unique | if length == 1 then .[0] | ltrimstr("sha256:") else error end' \
        "$tmp/layout/index.json") || die "the image's tags name other indexes"
    annotations "$(all_of "${licenses[@]}")" | jq -R '{(sub("=.*"; "")): sub("^[^=]*="; "")}' |
        jq -s --slurpfile index "$tmp/layout/blobs/sha256/$index" '$index[0] + {annotations: add}' -c \
            >"$tmp/index.json"
    digest=$(sha256sum <"$tmp/index.json" | cut -d' ' -f1)
    rm "$tmp/layout/blobs/sha256/$index"
    mv "$tmp/index.json" "$tmp/layout/blobs/sha256/$digest"
    jq -c --arg digest "sha256:$digest" --argjson size "$(stat -c %s "$tmp/layout/blobs/sha256/$digest")" \
        '.manifests |= map(.digest = $digest | .size = $size)' "$tmp/layout/index.json" >"$tmp/index.json"
    mv "$tmp/index.json" "$tmp/layout/index.json"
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
        [ "$(jq -r .config.User "$config")" = 65532:65532 ] || die "the $platform image does not run as 65532"
        described "the $platform image" "$image/manifest.json" "${licenses[i]}"
        described "the $platform image's labels" <(jq .config.Labels "$config") "${licenses[i]}"
    done
    described "the image's index" <(skopeo inspect --raw "$archive") "$(all_of "${licenses[@]}")"
}

# Stops unless the annotations of the manifest or index $2 (or the labels
# $2 holds) are those of an image whose licence is $3.
described() { # what json license
    [ "$(jq -r '.annotations // . | to_entries[] | select(.key | startswith("org.opencontainers.image.")) |
        "\(.key)=\(.value)"' "$2" | sort)" = \
        "$(annotations "$3" | sort)" ] || die "$1 is not described as it should be: $(cat "$2")"
}
