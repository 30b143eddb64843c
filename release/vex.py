"""Prints the VEX document (CycloneDX 1.6) of one file of the release, from
its SBOM: for each program named that holds musl's code, linked
statically, and none of musl's iconv, that CVE-2025-26519 (musl's iconv,
through 1.2.5, converting EUC-KR, writes out of bounds) does not affect it,
its code not being present. release/build.py (release/sbom.py) names only the programs in
which nm finds no iconv symbol; with none, it writes no VEX.

usage: /usr/bin/python3 release/vex.py SBOM PLATFORM...
"""

import json
import sys
import uuid

# Only what the build shows of each program: that it holds none of the code.
CVES = {
    "CVE-2025-26519": "musl's iconv, through 1.2.5, writes out of bounds converting some invalid EUC-KR to UTF-8.",
}


def vex(sbom, platforms):
    programs = [c for c in sbom["components"] if c["bom-ref"] in {f"x-{p}" for p in platforms}]
    musl = [c for c in sbom["components"] if c["name"] == "musl-dev"
            and any(d["ref"] in {p["bom-ref"] for p in programs} and c["bom-ref"] in d["dependsOn"]
                    for d in sbom["dependencies"])]
    if len(programs) != len(platforms) or not musl:
        sys.exit(f"{sbom['metadata']['component']['name']}'s SBOM names no program linked with musl for each of {platforms}")
    keep = ("type", "bom-ref", "name", "version", "purl", "hashes")
    return {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        # Its own, made from the SBOM's, as reproducible.
        "serialNumber": "urn:uuid:" + str(uuid.uuid5(uuid.UUID(sbom["serialNumber"].removeprefix("urn:uuid:")), "vex")),
        "version": 1,
        "metadata": {
            "timestamp": sbom["metadata"]["timestamp"],
            "tools": sbom["metadata"]["tools"],
            "manufacturer": sbom["metadata"]["manufacturer"],
            # The file as named, not by its hashes, which signing an RPM changes, and
            # not the programs'.
            "component": {k: v for k, v in sbom["metadata"]["component"].items() if k in keep and k != "hashes"},
        },
        "components": [{k: v for k, v in c.items() if k in keep} for c in programs + musl],
        "vulnerabilities": [{
            "bom-ref": cve,
            "id": cve,
            "source": {"name": "NVD"},
            "description": description,
            "analysis": {
                "state": "not_affected",
                "justification": "code_not_present",
                "detail": "The program holds musl's code, linked statically, but none of iconv: "
                          "nm finds no iconv symbol in it as linked.",
            },
            "affects": [{"ref": p["bom-ref"]} for p in programs],
        } for cve, description in CVES.items()],
    }


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        print(json.dumps(vex(json.load(f), sys.argv[2:]), indent=2))
