import sys
import zipfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import recipes  # noqa: E402


@pytest.mark.parametrize("expression, scoop", [
    ("ISC", "ISC"),
    ("ISC AND MIT AND ZPL-2.1", "ISC,MIT,ZPL-2.1"),
    ("MIT OR Apache-2.0", "MIT|Apache-2.0"),
    ("GPL-3.0-or-later WITH GCC-exception-3.1 AND ISC", "GPL-3.0-or-later WITH GCC-exception-3.1,ISC"),
])
def test_scoop_license(expression, scoop):
    assert recipes.scoop_license(expression) == scoop


@pytest.mark.parametrize("expression", ["ISC AND MIT OR Apache-2.0", "MIT OR Apache-2.0 AND ISC", "(MIT OR ISC)"])
def test_scoop_license_refuses_what_it_cannot_say(expression):
    with pytest.raises(recipes.Refused, match="has no form that Scoop reads"):
        recipes.scoop_license(expression)


def zip_of(path, files):
    with zipfile.ZipFile(path, "w") as archive:
        for name, text in files.items():
            archive.writestr(name, text)
    return path


def test_windows_licenses_ours_first_then_notices_by_name(tmp_path):
    files = {"d/LICENSE.txt": "ours\n\n", "d/LICENSE.a.txt": "a\n", "d/LICENSE.b.txt": "b",
             "d/x.exe": "", "d/sub/LICENSE.c.txt": "not at the top"}
    zips = [zip_of(tmp_path / "1.zip", files), zip_of(tmp_path / "2.zip", files)]
    assert recipes.windows_licenses(zips) == "ours\n\na\n\nb\n"


def test_windows_licenses_refuses_zips_that_differ(tmp_path):
    zips = [zip_of(tmp_path / "1.zip", {"d/LICENSE.txt": "ours"}),
            zip_of(tmp_path / "2.zip", {"d/LICENSE.txt": "ours", "d/LICENSE.musl.txt": "musl"})]
    with pytest.raises(recipes.Refused, match="do not all hold the same licence texts"):
        recipes.windows_licenses(zips)
