"""Writes the download page, index.html, of the folder the releases are
published in: every release the folder lists, newest first, each file of it
with its size, SHA-256 (as the release's signed SHA256SUMS gives it),
signature and SBOM, the files of each platform of the table of targets
first (each file's platform as the release's manifest, artifacts.json,
says); the releases withdrawn, by version only, so that no one (uscan
among them) is offered their files; the key's fingerprint and how to check
the downloads; how to report a flaw (SECURITY.md); the repositories and
the recipes. Every link is relative,
to a file there. The page holds nothing but what it is made from, so the
same facts make the same bytes.

usage: /usr/bin/python3 release/page.py OUT TARGETS CHANGELOG WITHDRAWN NAME SUMMARY DESCRIPTION FINGERPRINTS FOLDER... -- VERSION...
TARGETS is the table of targets, CHANGELOG release/changelog (for each
release's date), WITHDRAWN the file of the versions withdrawn (or an empty
name), FINGERPRINTS those of the keys of KEY.asc, comma-separated. Each
release's record, releases/VERSION/SHA256SUMS, and its files are looked
for in each FOLDER in turn; the VERSIONs are oldest first.
"""

import html
import json
import os
import re
import sys
import urllib.parse

import facts


def dates(path):
    """Each version's date in the changelog, YYYY-MM-DD."""
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    found, version = {}, None
    with open(path) as changelog:
        for line in changelog:
            entry = re.match(r"^\S+ \(([^)]+)\)", line)
            trailer = re.match(r"^ -- .*<.*>  \w{3}, (\d+) (\w{3}) (\d{4}) ", line)
            if entry:
                version = entry.group(1)
            elif trailer and version:
                day, month, year = trailer.groups()
                found[version] = f"{year}-{months.index(month) + 1:02d}-{int(day):02d}"
                version = None
    return found


class Release:
    """A release as its record in releases/VERSION/ names it: each file
    where the folder has it, under releases/VERSION/ where it was put there
    (its files without the version in their names), at the top otherwise."""

    def __init__(self, version, folders):
        self.version = version
        self.folders = folders
        self.record = self.find(f"releases/{version}/SHA256SUMS", f"releases/{version}/SHA256SUMS")
        self.sums = facts.sums(self.record[1]) if self.record else {}
        # Each file's platform, as the release's manifest (release/manifest.py)
        # has it; a release made before there was one has none.
        self.platforms = {}
        manifest = self.where("artifacts.json") if "artifacts.json" in self.sums else None
        if manifest:
            with open(manifest[1]) as listed:
                self.platforms = {entry["name"]: entry["platform"] for entry in json.load(listed)["files"]}

    def platform_of(self, file):
        """The platform of the table that the file is of, or None."""
        return self.platforms.get(file)

    def find(self, *names):
        """The first of names that a folder holds: (href, path), or None."""
        for href in names:
            for folder in self.folders:
                if os.path.isfile(os.path.join(folder, href)):
                    return href, os.path.join(folder, href)
        return None

    def where(self, file):
        return self.find(f"releases/{self.version}/{file}", file)


def cell(text, tag="td"):
    return f"<{tag}>{text}</{tag}>"


def link(href, text=None):
    return f'<a href="{html.escape(urllib.parse.quote(href))}">{html.escape(href if text is None else text)}</a>'


def files_table(release, rows):
    order = {row["name"]: i for i, row in enumerate(rows)}
    files = [f for f in release.sums if not f.endswith((".asc", ".cdx.json"))]
    files.sort(key=lambda f: (order.get(release.platform_of(f), len(order)), f))
    out = ['<table>', '<thead><tr><th>platform</th><th>file</th><th>size (bytes)</th><th>SHA-256</th>'
           '<th>signature</th><th>SBOM</th></tr></thead>', '<tbody>']
    for file in files:
        found = release.where(file)
        if not found:
            continue
        href, path = found
        signature = release.where(file + ".asc") if file + ".asc" in release.sums else None
        sbom = release.where(file + ".cdx.json") if file + ".cdx.json" in release.sums else None
        out.append("<tr>" + "".join([
            cell(html.escape(release.platform_of(file) or "")),
            cell(link(href, file)),
            cell(str(os.path.getsize(path))),
            cell(f"<code>{html.escape(release.sums[file])}</code>"),
            cell(link(signature[0], "signature") if signature else ""),
            cell(link(sbom[0], "SBOM") if sbom else ""),
        ]) + "</tr>")
    out += ["</tbody>", "</table>"]
    return out


STYLE = """body { font-family: sans-serif; margin: 2em auto; max-width: 80em; padding: 0 1em; line-height: 1.4; color: #222; background: #fff; }
table { border-collapse: collapse; margin: 1em 0; font-size: 0.9em; }
th, td { white-space: nowrap; border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
th { background: #eee; }
td:nth-child(3) { text-align: right; }
code, pre { font-family: monospace; }
td code { white-space: normal; word-break: break-all; }
pre { background: #f4f4f4; padding: 0.5em; overflow-x: auto; }"""


def main(out, targets_file, changelog, withdrawn_file, name, summary, description, fingerprints, *rest):
    split = rest.index("--")
    folders, versions = list(rest[:split]), list(rest[split + 1:])
    rows = facts.table(targets_file, ["name"])
    when = dates(changelog)
    withdrawn = set()
    if withdrawn_file and os.path.isfile(withdrawn_file):
        with open(withdrawn_file) as lines:
            withdrawn = {line.strip() for line in lines if line.strip()}
    releases = [Release(v, folders) for v in reversed(versions)]
    offered = [r for r in releases if r.version not in withdrawn and r.record]
    gone = [r for r in releases if r.version in withdrawn]
    newest = offered[0] if offered else None
    e = html.escape

    page = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
            '<meta name="viewport" content="width=device-width, initial-scale=1">',
            f"<title>{e(name)}{' ' + e(newest.version) if newest else ''}</title>",
            f"<style>\n{STYLE}\n</style>", "</head>", "<body>",
            f"<h1>{e(name)}</h1>", f"<p>{e(summary[:1].upper() + summary[1:])}.</p>",
            f"<p>{e(' '.join(description.split()))}</p>"]
    if newest:
        notes = newest.where("NOTES.md")
        page.append(f'<p>The newest release is <a href="#{e(newest.version)}">{e(newest.version)}</a>'
                    + (f", of {e(when[newest.version])}" if newest.version in when else "")
                    + (f"; its notes: {link(notes[0])}" if notes else "") + ".</p>")

    keys = [f for f in fingerprints.split(",") if f]
    page += ['<h2 id="check">Checking the downloads</h2>',
             f"<p>The downloads are signed with the OpenPGP key {link('KEY.asc')}, whose fingerprint is</p>",
             f'<pre id="fingerprint">{e(keys[0]) if keys else ""}</pre>']
    if len(keys) > 1:
        page += ["<p>KEY.asc also holds these keys, of a rotation or of packages the repositories still list:</p>",
                 "<pre>" + e("\n".join(keys[1:])) + "</pre>"]
    page += ["<p>Check that <code>gpg --show-keys KEY.asc</code> shows that fingerprint, import the key, "
             "then check the downloads of the newest release:</p>",
             "<pre>gpg --import KEY.asc\ngpg --verify SHA256SUMS.asc SHA256SUMS\n"
             "sha256sum -c --ignore-missing SHA256SUMS</pre>",
             "<p>Each release's own <code>SHA256SUMS</code>, signed, is in <code>releases/VERSION/</code>, "
             "never replaced, and each file has its own signature, <code>FILE.asc</code> "
             "(<code>gpg --verify FILE.asc FILE</code>).</p>"]

    security = newest.where("SECURITY.md") if newest else []
    if security:
        page += ['<h2 id="security">Reporting a flaw</h2>',
                 f"<p>How to report a flaw privately, which releases get fixes, and the key's life: "
                 f"{link(security[0])}.</p>"]

    page.append('<h2 id="repositories">Repositories</h2>')
    page.append("<ul>")
    keyring = f"{name}-archive-keyring.deb"
    if newest and newest.find(keyring):
        page.append(f"<li>APT (Debian, Ubuntu), <code>apt/</code>: install {link(keyring)} "
                    f"(signature {link(keyring + '.asc', 'here')}), which sets it up, then "
                    f"<code>apt install {e(name)}</code>; its signed index is {link('apt/dists/stable/InRelease')}.</li>")
    release_rpm = f"{name}-release.noarch.rpm"
    if newest and newest.find(release_rpm):
        page.append(f"<li>dnf and zypper (Fedora, RHEL, openSUSE), <code>rpm/</code>: install {link(release_rpm)} "
                    f"(signature {link(release_rpm + '.asc', 'here')}), then <code>dnf install {e(name)}</code>; "
                    f"its signed index is {link('rpm/repodata/repomd.xml')}.</li>")
    if newest and newest.find(f"simple/{name}/index.html"):
        page.append(f"<li>pip: the simple index {link(f'simple/{name}/')}, "
                    f"<code>pip install --index-url URL/simple/ {e(name)}</code>, URL being this page's folder.</li>")
    if newest and newest.where("install.sh"):
        page.append(f"<li>{link(newest.where('install.sh')[0], 'install.sh')} installs the static program of "
                    "your machine: <code>sh install.sh --key KEY.asc</code>.</li>")
    page.append("</ul>")

    if newest:
        recipes = [f for f in newest.sums if f.startswith("packaging/") and not f.endswith(".asc")]
        if recipes:
            page += ['<h2 id="recipes">Recipes</h2>',
                     "<p>What packagers build and install it with, of the newest release: "
                     "<code>packaging/debian/</code> is copied whole into the source.</p>", "<ul>"]
            page += [f"<li>{link(newest.where(f)[0], f)}</li>" for f in sorted(recipes) if newest.where(f)]
            page.append("</ul>")

    page.append('<h2 id="releases">Releases</h2>')
    for release in offered:
        record = release.record[0]
        page += [f'<section id="{e(release.version)}">',
                 f"<h3>{e(release.version)}" + (f", of {e(when[release.version])}" if release.version in when else "")
                 + "</h3>",
                 f"<p>Its checksums, {link(record)}, signed: {link(record + '.asc', 'signature')}.</p>"]
        page += files_table(release, rows)
        page.append("</section>")
    if gone:
        page += ['<h2 id="withdrawn">Withdrawn</h2>',
                 "<p>These releases are withdrawn: they must not be installed again. Their files stay, "
                 "for whoever pinned them, and their checksums are kept.</p>", "<ul>"]
        for release in gone:
            record = release.find(f"releases/{release.version}/SHA256SUMS")
            page.append(f'<li id="{e(release.version)}" class="withdrawn">{e(release.version)}'
                        + (f": {link(record[0])}" if record else "") + "</li>")
        page.append("</ul>")
    page += ["</body>", "</html>"]

    with open(out, "w", encoding="utf-8") as written:
        written.write("\n".join(page) + "\n")


if __name__ == "__main__":
    if len(sys.argv) < 10 or "--" not in sys.argv:
        sys.exit(__doc__.split("\n\n")[1])
    main(*sys.argv[1:])
