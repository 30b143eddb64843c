import pytest

import common
import sign


@pytest.mark.parametrize("argv, says", [
    (["KEY"], "--url is needed"),
    (["--url", "http://a'b/", "KEY"], "--url takes the http:// or https:// address"),
    (["--url", "ftp://example.org/", "KEY"], "--url takes the http:// or https:// address"),
    (["--url", "http://h/", "--valid-for", "0", "KEY"], "--valid-for takes a number of days, not '0'"),
    (["--url", "http://h/", "--valid-for", "7d", "KEY"], "--valid-for takes a number of days, not '7d'"),
    (["--url", "http://h/", "--threshold", "", "KEY"], "--threshold takes a number of builders, not ''"),
    (["--url", "http://h/", "--links", "/", "KEY"], "--links and --builders go together"),
    (["--url", "http://h/", "--builders", "A,B", "KEY"], "--links and --builders go together"),
    (["--renew", "--links", "/", "--builders", "A", "KEY"], "--links and --builders go together, and not with --renew"),
    (["--renew", "--withdraw", "1.0.0", "KEY"], "--withdraw goes with --renew and --onto DIR"),
    (["--url", "http://h/", "--onto", "/", "--withdraw", "1.0.0", "KEY"], "--withdraw goes with --renew"),
    (["--renew", "--onto", "/", "--withdraw", "../1", "KEY"], "--withdraw takes the version to withdraw, not '../1'"),
    (["--renew", "--image", "registry.example:5000/x", "KEY"], "--image goes without --renew"),
    (["--url", "http://h/", "--image", "registry.example/x:1.0.0", "KEY"], "--image takes the repository"),
    (["--url", "http://h/", "--image", "x/y", "KEY"], "--image takes the repository"),
    (["--url", "http://h/", "--next-key", "", "KEY"], "--next-key needs the key that takes over"),
    (["--url", "http://h/", "--onto", "/nowhere", "KEY"], "--onto needs the folder the releases are published in"),
    (["--url", "http://h/", "--passphrase-file", "/nowhere", "KEY"], "--passphrase-file needs a file it can read"),
    (["--url", "http://h/", "--sign", "KEY"], "usage: release/sign.py"),
    (["--url", "http://h/"], "usage: release/sign.py"),
    (["--url", "http://h/", "KEY", "build/dist", "more"], "usage: release/sign.py"),
    (["--renew", "KEY", "build/dist"], "usage: release/sign.py"),
    # Options end at the key: one after it is an argument too many.
    (["KEY", "--url", "http://h/"], "usage: release/sign.py"),
])
def test_misuse_is_refused_saying_why(argv, says):
    with pytest.raises(common.Failure) as refused:
        sign.parse(argv)
    assert says in str(refused.value)


def test_the_options_as_given():
    o = sign.parse(["--url", "http://h:8/x", "--links", "/", "--builders", "A, B,,C", "--threshold", "3",
                    "--image", "localhost/x/y", "--valid-for", "30", "KEY", "elsewhere"])
    assert (o.url, o.builders, o.threshold, o.image, o.days, o.key, o.release) == \
        ("http://h:8/x/", ["A", "B", "C"], 3, "localhost/x/y", 30, "KEY", "elsewhere")
    assert sign.parse(["--renew", "KEY"]).release == "build/dist"


def colons(*rows):
    return "\n".join(":".join(str(field) for field in row) for row in rows) + "\n"


def key(kind, validity, created, ends, capabilities, secret="+"):
    return [kind, validity, 3072, 1, "ID", created, ends, "", "", "", "", capabilities, "", "", secret]


def fpr(fingerprint):
    return ["fpr", "", "", "", "", "", "", "", "", fingerprint]


@pytest.mark.parametrize("listing, found", [
    # The primary key signs, and never ends.
    ([key("sec", "u", 100, "", "scSC"), fpr("P")], (None, "P")),
    # The newest signing subkey is gpg's, and the first end, the primary's or its own, is when it stops.
    ([key("sec", "u", 100, 9000, "cSC"), fpr("P"), key("ssb", "u", 200, 5000, "s"), fpr("OLD"),
      key("ssb", "u", 300, 9500, "s"), fpr("NEW")], (9000, "NEW")),
    ([key("sec", "u", 100, 9000, "cSC"), fpr("P"), key("ssb", "u", 300, 4000, "s"), fpr("NEW"),
      key("ssb", "u", 200, 8000, "s"), fpr("OLD")], (4000, "NEW")),
    # Those expired, revoked, without the secret or for encryption alone are passed over.
    ([key("sec", "u", 100, "", "cSC"), fpr("P"), key("ssb", "e", 400, 150, "s"), fpr("EXPIRED"),
      key("ssb", "r", 500, "", "s"), fpr("REVOKED"), key("ssb", "u", 600, "", "s", "#"), fpr("STUB"),
      key("ssb", "u", 700, "", "e"), fpr("ENCRYPTS"), key("ssb", "u", 300, "", "s"), fpr("LEFT")], (None, "LEFT")),
    ([key("sec", "u", 100, "", "cSC"), fpr("P"), key("ssb", "e", 400, 150, "s"), fpr("EXPIRED")], None),
])
def test_the_signing_key_and_its_end(listing, found):
    assert sign.signing_key(colons(*listing)) == found


@pytest.mark.parametrize("published, withdrawn, version, kept, back", [
    (["1.0.0", "1.1.0"], [], "1.2.0", ["1.0.0", "1.1.0"], None),
    (["1.0.0", "1.1.0"], ["1.0.0"], "1.2.0", ["1.1.0"], None),
    # This release withdrawn: the highest of those left comes back.
    (["1.0.0", "1.1.0", "1.1.1"], ["1.1.1", "1.2.0"], "1.2.0", ["1.0.0", "1.1.0"], "1.1.0"),
    (["1.0.0"], ["1.0.0", "1.2.0"], "1.2.0", [], ""),
])
def test_what_is_kept_of_the_folder(published, withdrawn, version, kept, back):
    assert sign.kept(published, withdrawn, version) == (kept, back)


def test_the_image_is_signed_for_each_manifest_then_each_tag():
    assert sign.image_signatures_of("registry.example:5000/org/x", ["sha256:aa", "sha256:bb"], ["1.2.3", "1.2", "1"]) == [
        ("org/x@sha256=aa", 1, "1.2.3", "aa"), ("org/x@sha256=aa", 2, "1.2", "aa"), ("org/x@sha256=aa", 3, "1", "aa"),
        ("org/x@sha256=bb", 1, "1.2.3", "bb"), ("org/x@sha256=bb", 2, "1.2", "bb"), ("org/x@sha256=bb", 3, "1", "bb")]
