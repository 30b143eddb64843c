# The SBOM of one file of the release, in CycloneDX 1.6's JSON, run by
# release/build.sh with jq -n: the file itself, with its SHA-256 and licence;
# x, for each program it holds, with its platform, SHA-256 and commit; and
# every Debian package that a program's link took, with its version as
# dpkg knows it, its licence and its purl, static where the program holds
# its code, dynamic where it loads its shared library at run time.
# The arguments: $name, $version, $own (x's own licence), $commit (or ""),
# $created, $file, $sha256, $license (the file's), $serial, and $programs: [{platform, sha256,
# license, packages: [{name, version, arch, linkage, license}]}].

def purl: "pkg:deb/debian/\(.name)@\(.version | @uri)?arch=\(.arch)";
def x: {
    type: "application", "bom-ref": .ref, name: "x", version: $version,
    description: .description, licenses: [{expression: $own}]
} + .hashes + (if $commit == "" then {} else {pedigree: {commits: [{uid: $commit}]}} end);
def packages: [$programs[].packages[]] | unique_by(purl);
# x for each program, or where the file holds none, x as source.
def xs: if $programs == [] then [{ref: "x", description: "x, as source", hashes: {}, packages: []}]
    else [$programs[] | {ref: "x-\(.platform)", description: "x for \(.platform)",
                         hashes: {hashes: [{alg: "SHA-256", content: .sha256}]}, packages}] end;

{
    bomFormat: "CycloneDX",
    specVersion: "1.6",
    serialNumber: "urn:uuid:\($serial)",
    version: 1,
    metadata: {
        timestamp: $created,
        component: {
            type: (if $file | endswith("-oci.tar") then "container" else "file" end),
            "bom-ref": $file, name: $file, version: $version,
            hashes: [{alg: "SHA-256", content: $sha256}],
            licenses: [{expression: $license}]
        }
    },
    components: (
        [xs[] | x]
        + [packages[] | {
            type: "library", "bom-ref": purl, name, version, purl: purl,
            licenses: [{expression: .license}],
            properties: [{name: "\($name):linkage", value: .linkage}]
        }]
    ),
    dependencies: (
        [{ref: $file, dependsOn: [xs[].ref]}]
        + [xs[] | {ref, dependsOn: [.packages | unique_by(purl)[] | purl]}]
        + [packages[] | {ref: purl, dependsOn: []}]
    )
}
