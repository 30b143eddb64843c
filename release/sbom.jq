# The SBOM of one file of the release, in CycloneDX 1.6's JSON, run by
# release/sbom.py with jq -n, with the fields BSI TR-03183-2 (v2.1) asks
# of an SBOM and of each component: the file itself, with its SHA-256 and
# SHA-512, licence and file name; x, for each program it holds, with its
# platform, hashes, file name and commit; and every Debian package that a
# program's link took, with its version and maintainer as dpkg knows them,
# its licence and its purl, static where the program holds its code,
# dynamic where it loads its shared library at run time; and each npm
# package whose code a program holds (its arch is npm), with its author as
# its package.json has it. The maintainer
# made the SBOM, the file and x; each file says whether it is executable,
# an archive and structured; compositions say which lists of dependencies
# are complete (what the file holds, and what each program's link took, by
# the linker's trace) and which are not known (a package's own, and those
# of x as source).
# The arguments: $name, $version, $own (x's own licence), $commit (or ""),
# $created, $file, $sha256, $sha512, $license (the file's), $serial,
# $supplier (the maintainer, "Name <email>"), $image
# ({index, manifests: [{platform, digest}]} of an OCI archive, else {}), and
# $programs: [{platform, filename, sha256, sha512, license, packages: [{name,
# version, arch, linkage, license, maintainer}]}]; a maintainer is
# "Name <email>", "Name (url)" or "Name <email> (url)", as npm writes a person.

def purl: if .arch == "npm" then "pkg:npm/\(.name | sub("^@"; "%40"))@\(.version | @uri)"
    else "pkg:deb/debian/\(.name)@\(.version | @uri)?arch=\(.arch)" end;
# A maintainer as an organisation with its e-mail, or its address.
def entity: (capture("^(?<name>[^<(]+?)(?: <(?<email>[^>]+)>)?(?: \\((?<url>[^)]+)\\))?$")
        | select(.email or .url) // error("\(.) is no \"Name <email>\" nor \"Name (url)\""))
    | {name} + (if .url then {url: [.url]} else {} end) + (if .email then {contact: [{email}]} else {} end);
def concluded: [{expression: ., acknowledgement: "concluded"}];
def hashes($sha256; $sha512): {hashes: [{alg: "SHA-256", content: $sha256}, {alg: "SHA-512", content: $sha512}]};
# The properties of TR-03183-2's taxonomy of a file, by its name: each of
# the release's files is an archive that lists what it holds, and a program
# is neither.
def file_properties($filename; $kind): [
    {name: "bsi:component:filename", value: $filename},
    {name: "bsi:component:executable", value: (if $kind == "program" then "executable" else "non-executable" end)},
    {name: "bsi:component:archive", value: (if $kind == "program" then "no archive" else "archive" end)},
    {name: "bsi:component:structured", value: (if $kind == "program" then "unstructured" else "structured" end)}];
def archive: if $file | test("\\.(tar\\.gz|tgz|zip|whl|deb|rpm|tar)$") then "archive"
    else error("release/sbom.jq knows no kind of file for \($file)") end;
# The file's purl, as its own ecosystem names it, with our repositories'
# origin as the vendor of the .deb and the RPM; else generic.
def file_purl:
    if $file | endswith(".deb") then $file | capture("^(?<n>[^_]+)_(?<v>[^_]+)_(?<a>[^.]+)\\.deb$")
        | "pkg:deb/\($name)/\(.n)@\(.v | @uri)?arch=\(.a)"
    elif $file | endswith(".rpm") then $file | capture("^(?<n>.+)-(?<v>[^-]+-[^-]+)\\.(?<a>[^.]+)\\.rpm$")
        | "pkg:rpm/\($name)/\(.n)@\(.v | @uri)?arch=\(.a)"
    elif $file | endswith(".tgz") then "pkg:npm/\($file | rtrimstr("-\($version).tgz"))@\($version | @uri)"
    elif $file | startswith(($name | gsub("-"; "_")) + "-") then $file
        | capture("^[^-]+-(?<v>[^-]+?)(-.*\\.whl|\\.tar\\.gz)$")
        | "pkg:pypi/\($name)@\(.v | @uri)?file_name=\($file | @uri)"
    elif $file | endswith("-oci.tar") then "pkg:oci/\($name)@\($image.index | @uri)?tag=\($version | @uri)"
    else "pkg:generic/\($name)@\($version | @uri)?file_name=\($file | @uri)" end;
def x: {
    type: "application", "bom-ref": .ref, manufacturer: ($supplier | entity), name: "x", version: $version,
    description: .description, licenses: ($own | concluded),
    purl: "pkg:generic/\($name)/x@\($version | @uri)\(if .platform then "?platform=\(.platform)" else "" end)"
} + .file + (if $commit == "" then {} else {pedigree: {commits: [{uid: $commit}]}} end);
def packages: [$programs[].packages[]] | unique_by(purl);
# x for each program, or where the file holds none, x as source.
def xs: if $programs == [] then [{ref: "x", description: "x, as source", file: {}, packages: []}]
    else [$programs[] | {ref: "x-\(.platform)", platform, description: "x for \(.platform)",
                         file: (hashes(.sha256; .sha512) + {properties: file_properties(.filename; "program")}),
                         packages}] end;

{
    bomFormat: "CycloneDX",
    specVersion: "1.6",
    serialNumber: "urn:uuid:\($serial)",
    version: 1,
    metadata: {
        timestamp: $created,
        tools: {components: [{type: "application", group: $name, name: "release/build.py", version: $version}]},
        manufacturer: ($supplier | entity),
        authors: [$supplier | entity | {name, email: .contact[0].email}],
        supplier: ($supplier | entity),
        component: ({
            type: (if $file | endswith("-oci.tar") then "container" else "file" end),
            "bom-ref": $file, manufacturer: ($supplier | entity), name: $file, version: $version, purl: file_purl,
            licenses: ($license | concluded),
            properties: (file_properties($file; archive)
                + if $image == {} then [] else [{name: "\($name):oci:index", value: $image.index}]
                    + [$image.manifests[] | {name: "\($name):oci:manifest:\(.platform)", value: .digest}] end)
        } + hashes($sha256; $sha512))
    },
    components: (
        [xs[] | x]
        + [packages[] | {
            type: "library", "bom-ref": purl, manufacturer: (.maintainer | entity), name, version, purl: purl,
            licenses: (.license | concluded),
            properties: [{name: "\($name):linkage", value: .linkage}]
        }]
    ),
    dependencies: (
        [{ref: $file, dependsOn: [xs[].ref]}]
        + [xs[] | {ref, dependsOn: [.packages | unique_by(purl)[] | purl]}]
        + [packages[] | {ref: purl, dependsOn: []}]
    ),
    compositions: (
        [{aggregate: "complete", dependencies: ([$file] + [xs[] | select(.platform) | .ref])}]
        + [{aggregate: "unknown", dependencies: ([xs[] | select(.platform | not) | .ref] + [packages[] | purl])}
           | select(.dependencies != [])]
    )
}
