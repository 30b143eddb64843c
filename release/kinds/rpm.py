"""An RPM for each platform that RPM distributions ship for: the static
program, which needs no C library, so that it runs on those whose glibc is
older than ours, installing /usr/bin/x, its manual page and the licences,
like the .deb. rpmlint checks them against release/rpmlint.toml."""

import shutil
import subprocess

import common
import facts
import steps
from common import die


def EACH(row):
    return row["rpm"] != "-"


def start(build):
    """The spec, of the build and the changelog's top entry, its bullets
    made RPM's, but for the licence of each row's program."""
    the, rpmversion = build.facts, facts.rpm(build.version)
    changelog = build.src / "release" / "changelog"
    date = common.output("reading release/changelog", "dpkg-parsechangelog", "-l", str(changelog), "-S", "Date")
    date = common.output("the changelog's date", "date", "-u", "-d", date.strip(), "+%a %b %d %Y").strip()
    entry = f"* {date} {the.maintainer} - {rpmversion}-1\n{common.changes(build.src).rstrip(chr(10))}"
    return {"NAME": the.name, "VERSION": rpmversion, "SUMMARY": the.summary[:1].upper() + the.summary[1:],
            "MAINTAINER": the.maintainer, "DESCRIPTION": the.description, "CHANGELOG": entry}


def make(build, row, program, spec):
    # rpmbuild's scripts take its folders unquoted, so they are made where
    # no space can be: not in this tree, which may have one. The files are
    # staged as they are installed, in root/.
    rpm, name = row["rpm"], build.facts.name
    top_dir = build.tmp / f"rpm-{rpm}"
    steps.stage(build, "rpm", top_dir / "sources" / "root", row, program)
    filled = facts.fill((build.src / "release" / "rpm.spec.in").read_text().rstrip("\n"),
                        {**spec, "LICENSE": steps.program_license(build, row)})
    (top_dir / f"{name}.spec").write_text(filled + "\n")
    # The build host is named, and every time is SOURCE_DATE_EPOCH, so that
    # any machine builds the same bytes. The program is stripped already, by
    # the tools of its own CPU, and has no build id for debuginfo.
    common.step(f"rpmbuild for {rpm}", "rpmbuild", "-bb", "--target", rpm,
                "--define", f"_topdir {top_dir}", "--define", f"_sourcedir {top_dir}/sources",
                "--define", "_buildhost reproducible", "--define", "use_source_date_epoch_as_buildtime 1",
                "--define", "clamp_mtime_to_source_date_epoch 1", "--define", "__os_install_post %{nil}",
                "--define", "_build_id_links none", str(top_dir / f"{name}.spec"))
    artifact = f"{name}-{facts.rpm(build.version)}-1.{rpm}.rpm"
    shutil.move(top_dir / "RPMS" / rpm / artifact, build.out / artifact)
    return artifact, ""


def check(build, row, artifact, opened, spec):
    requires = subprocess.run(["rpm", "-qpR", str(build.out / artifact)], capture_output=True, text=True,
                              check=True).stdout.splitlines()
    if [line for line in requires if not line.startswith("rpmlib(")]:
        die(f"{artifact} requires more than rpm itself: {' '.join(requires)} ")


def finish(build, spec):
    common.step("rpmlint on the RPMs", "rpmlint", "--strict", "-c", str(build.src / "release" / "rpmlint.toml"),
                *sorted(str(rpm) for rpm in build.out.glob("*.rpm")))
