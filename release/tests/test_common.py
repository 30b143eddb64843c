import hashlib
import os
import subprocess
import sys

import pytest

import common


def test_versions_in_debians_order():
    shuffled = ["1.10.0", "1.0.0", "2.0.0-snapshot", "1.9.0", "1.0.0-snapshot", "0.9.0"]
    assert common.in_order(shuffled) == ["0.9.0", "1.0.0-snapshot", "1.0.0", "1.9.0", "1.10.0", "2.0.0-snapshot"]


def test_releases_in_passes_over_what_is_not_a_folder(tmp_path):
    for version in ("1.2.0", "1.10.0", "1.2.0-snapshot"):
        (tmp_path / "releases" / version).mkdir(parents=True)
    (tmp_path / "releases" / "9.9.9").symlink_to("1.2.0")
    (tmp_path / "releases" / "README").write_text("")
    assert common.releases_in(tmp_path) == ["1.2.0-snapshot", "1.2.0", "1.10.0"]
    assert common.releases_in(tmp_path / "none") == []


def test_primaries_leave_out_subkeys():
    colons = "\n".join([
        "pub:u:255:22:AAAA:1::::::scESC:::::ed25519:::0:",
        "fpr:::::::::PRIMARY1:",
        "uid:u::::1::X::Releaser::::::::::0:",
        "sub:u:255:22:BBBB:1::::::s:::::ed25519::",
        "fpr:::::::::SUBKEY1:",
        "sec:u:255:22:CCCC:1::::::scESC:::+:::ed25519:::0:",
        "fpr:::::::::PRIMARY2:",
    ])
    assert common.primaries(colons) == ["PRIMARY1", "PRIMARY2"]


def test_image_tags():
    assert common.image_tags("1.2.3") == ["1.2.3", "1.2", "1", "latest"]
    assert common.image_tags("1.2.3-snapshot") == ["1.2.3-snapshot"]


def published(folder):
    """A published folder as publishing leaves it: a package, and dnf's
    metadata in repodata.ID with rpm/repodata linking to it, beside what a
    killed run left."""
    (folder / "pool").mkdir(parents=True)
    (folder / "pool" / "x.deb").write_text("deb")
    primary = b"primary"
    name = hashlib.sha256(primary).hexdigest() + "-primary.xml.gz"
    repomd = f'<repomd><location href="repodata/{name}"/></repomd>\n'.encode()
    metadata = folder / "rpm" / f"repodata.{hashlib.sha256(repomd).hexdigest()[:16]}"
    metadata.mkdir(parents=True)
    (metadata / name).write_bytes(primary)
    (metadata / "repomd.xml").write_bytes(repomd)
    (folder / "rpm" / "repodata").symlink_to(metadata.name)
    (folder / "pool" / ".y.deb.publishing").symlink_to("/etc/passwd")
    return metadata, name


def link_in_pool(folder, metadata, name):
    (folder / "pool" / "y.deb").symlink_to("/etc/passwd")


def fifo_in_pool(folder, metadata, name):
    os.mkfifo(folder / "pool" / "fifo")


def repodata_links_out(folder, metadata, name):
    (folder / "rpm" / "repodata").unlink()
    (folder / "rpm" / "repodata").symlink_to("../pool")


def metadata_misnamed(folder, metadata, name):
    (folder / "rpm" / "repodata").unlink()
    metadata.rename(folder / "rpm" / "repodata.0123456789abcdef")
    (folder / "rpm" / "repodata").symlink_to("repodata.0123456789abcdef")


def metadata_file_changed(folder, metadata, name):
    (metadata / name).write_bytes(b"changed")


def metadata_file_missing(folder, metadata, name):
    (metadata / name).unlink()


@pytest.mark.parametrize("fault, message", [
    (link_in_pool, "neither a regular file nor a folder, which is never published: pool/y.deb"),
    (fifo_in_pool, "neither a regular file nor a folder, which is never published: pool/fifo"),
    (repodata_links_out, "rpm/repodata links to ../pool, not to a folder repodata.ID"),
    (metadata_misnamed, "its repomd.xml's SHA-256 does not begin with 0123456789abcdef"),
    (metadata_file_changed, "-primary.xml.gz is not the file its repomd.xml names"),
    (metadata_file_missing, "-primary.xml.gz is not the file its repomd.xml names"),
])
def test_plain_folder_refuses(tmp_path, fault, message):
    metadata, name = published(tmp_path)
    common.plain_folder(tmp_path)
    fault(tmp_path, metadata, name)
    with pytest.raises(common.Failure, match=message.replace(".", r"\.")):
        common.plain_folder(tmp_path)


def test_lock_names_the_run_that_holds_it(tmp_path):
    path = tmp_path / "lock"
    holder = subprocess.Popen([sys.executable, "-c", "import sys, time; sys.path[:0] = sys.argv[1:]\n"
                               "import common; common.lock(sys.argv[2]); print(flush=True); time.sleep(30)",
                               str(common.TOP / "release"), str(path)], stdout=subprocess.PIPE)
    try:
        holder.stdout.readline()
        with pytest.raises(common.Failure, match=rf"(?s)another run holds {path}: .* \(pid {holder.pid}\); wait"):
            common.lock(path, shared=True)
    finally:
        holder.kill()
        holder.wait()
    os.close(common.lock(path))


def test_step_shows_the_output_of_what_failed(capfd):
    with pytest.raises(common.Failure, match="^counting failed"):
        common.step("counting", "sh", "-c", "echo kept aside; exit 3")
    assert "kept aside" in capfd.readouterr().err
    common.step("counting", "sh", "-c", "echo quiet")
    assert capfd.readouterr() == ("", "")
