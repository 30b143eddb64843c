"""The SLSA provenance of a release: an in-toto Statement v1 of predicate
SLSA provenance v1, whose subjects are the files of build/dist, in a DSSE
envelope signed with the builder's OpenPGP key, and its check.

"make" writes the envelope of build/dist, as the key KEY (a fingerprint of
the keyring in GNUPGHOME) made it, to OUT, on one line. The release's
commit and time are those its source tarball holds. build/dist's
SHA256SUMS is no subject: it lists the subjects, and publishing replaces
it. An RPM's subject also holds, as annotations, its header and payload
digests, which signing keeps.

"verify" checks, in the folder of the downloads, the envelopes of FILE,
one a line, with the public keys of KEYS: that each BUILDER (a
fingerprint) signed one, that every envelope that names a BUILDER's key
is signed by it, and that each of their subjects is a file there with
its SHA-256, or, for a signed RPM, its header and payload; a signed RPM's
SBOM, which names the signed file, is the releaser's, not the builder's.
It needs gpg, and rpm for the RPMs.

usage: /usr/bin/python3 release/provenance.py make KEY NAME VERSION OUT
       python3 provenance.py verify FILE KEYS BUILDER...
"""

import base64
import hashlib
import json
import os
import subprocess
import sys
import tarfile
import tempfile

PAYLOAD_TYPE = "application/vnd.in-toto+json"
RPM_QUERY = "%{SHA256HEADER} %{PAYLOADDIGEST}"


def pae(payload_type, payload):
    """DSSE's pre-authentication encoding, what is signed."""
    kind = payload_type.encode()
    return b"DSSEv1 %d %s %d %s" % (len(kind), kind, len(payload), payload)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def rpm_digests(path):
    return subprocess.run(["rpm", "-qp", "--nosignature", "--qf", RPM_QUERY, path],
                          check=True, capture_output=True, text=True).stdout.split()


def statement(key, name, version, dist):
    source = f"{name}-{version}.tar.gz"
    with tarfile.open(os.path.join(dist, source)) as tar:
        def kept(file):
            return tar.extractfile(f"{name}-{version}/{file}").read().decode().strip()
        commit, epoch = kept("COMMIT"), kept("SOURCE_DATE_EPOCH")
    subjects = []
    for file in sorted(os.listdir(dist)):
        if file == "SHA256SUMS":
            continue
        subject = {"name": file, "digest": {"sha256": sha256(os.path.join(dist, file))}}
        if file.endswith(".rpm"):
            header, payload = rpm_digests(os.path.join(dist, file))
            subject["annotations"] = {"rpmSha256Header": header, "rpmPayloadDigest": payload}
        subjects.append(subject)
    return {
        "_type": "https://in-toto.io/Statement/v1",
        "subject": subjects,
        "predicateType": "https://slsa.dev/provenance/v1",
        "predicate": {
            "buildDefinition": {
                "buildType": f"urn:{name}:release/build.py",
                "externalParameters": {"commit": commit},
                "internalParameters": {"SOURCE_DATE_EPOCH": epoch},
                "resolvedDependencies": [
                    {"name": "commit", "digest": {"gitCommit": commit}},
                    {"name": source, "digest": {"sha256": sha256(os.path.join(dist, source))}},
                ],
            },
            # A builder is one who holds their key, on a machine of their own.
            "runDetails": {"builder": {"id": f"urn:{name}:builder:{key}"}},
        },
    }


def make(key, name, version, out):
    payload = json.dumps(statement(key, name, version, "build/dist"), sort_keys=True).encode()
    signed = subprocess.run(["gpg", "--batch", "--local-user", key, "--detach-sign"],
                            input=pae(PAYLOAD_TYPE, payload), stdout=subprocess.PIPE)
    if signed.returncode != 0:
        sys.exit(f"release/provenance.py: gpg could not sign with {key} (above)")
    signature = signed.stdout
    envelope = {"payloadType": PAYLOAD_TYPE, "payload": base64.b64encode(payload).decode(),
                "signatures": [{"keyid": key, "sig": base64.b64encode(signature).decode()}]}
    with open(out, "w") as file:
        file.write(json.dumps(envelope) + "\n")


def signer(home, envelope):
    """The primary fingerprint of the key whose good signature the envelope
    carries, or None."""
    signed = pae(envelope["payloadType"], base64.b64decode(envelope["payload"], validate=True))
    with tempfile.TemporaryDirectory() as scratch:
        for what, data in ("signed", signed), ("sig", base64.b64decode(envelope["signatures"][0]["sig"])):
            with open(os.path.join(scratch, what), "wb") as file:
                file.write(data)
        status = subprocess.run(["gpg", "--homedir", home, "--batch", "--status-fd", "1", "--verify",
                                 os.path.join(scratch, "sig"), os.path.join(scratch, "signed")],
                                capture_output=True, text=True).stdout
    for line in status.splitlines():
        fields = line.split()
        if fields[1:2] == ["VALIDSIG"]:
            return fields[11].lower()
    return None


def check(statement):
    """What is wrong with the statement's subjects, in the current folder."""
    if (statement.get("_type"), statement.get("predicateType")) != (
            "https://in-toto.io/Statement/v1", "https://slsa.dev/provenance/v1"):
        return ["it is no SLSA provenance v1 in an in-toto Statement v1"]
    wrong = []
    for subject in statement["subject"]:
        file = subject["name"]
        if not os.path.isfile(file):
            wrong.append(f"{file} is missing")
        elif sha256(file) != subject["digest"]["sha256"] and not file.endswith(".rpm.cdx.json"):
            annotations = subject.get("annotations", {})
            if not (file.endswith(".rpm") and rpm_digests(file) ==
                    [annotations.get("rpmSha256Header"), annotations.get("rpmPayloadDigest")]):
                wrong.append(f"{file} is not the file the builder made")
    return wrong


def verify(path, keys, *builders):
    builders = [builder.lower() for builder in builders]
    with open(path) as lines:
        envelopes = [json.loads(line) for line in lines if line.strip()]
    wrong, found = [], set()
    with tempfile.TemporaryDirectory() as home:
        subprocess.run(["gpg", "--homedir", home, "--batch", "--quiet", "--import", keys],
                       check=True, capture_output=True)
        for number, envelope in enumerate(envelopes, 1):
            named = envelope["signatures"][0]["keyid"].lower()
            if named not in builders:
                continue
            by = signer(home, envelope)
            if envelope["payloadType"] != PAYLOAD_TYPE or by != named:
                wrong.append(f"line {number}: not signed by {named}")
                continue
            found.add(by)
            statement = json.loads(base64.b64decode(envelope["payload"]))
            wrong += [f"line {number}, of {by}: {what}" for what in check(statement)]
    wrong += [f"no statement of {builder}" for builder in builders if builder not in found]
    for what in wrong:
        print(f"{path}: {what}", file=sys.stderr)
    if wrong:
        sys.exit(1)
    print(f"{path}: the files here are those {', '.join(builders)} made")


if __name__ == "__main__":
    commands = {"make": (make, 4), "verify": (verify, 3)}
    command, count = commands.get(sys.argv[1] if len(sys.argv) > 1 else "", (None, 0))
    if not command or len(sys.argv) - 2 < count or (command is make and len(sys.argv) != 6):
        sys.exit(__doc__.split("\n\n")[-1])
    command(*sys.argv[2:])
