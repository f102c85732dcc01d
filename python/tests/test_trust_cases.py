"""Bad text at the module's boundary is the caller's error (ValueError or TypeError), never a bare
RuntimeError from deep inside: a bench tells its own mistakes from a card's by the type."""

import pytest

import zoda_ttl24 as z


@pytest.mark.parametrize("make", [
    pytest.param(lambda: z.Remote("127.0.0.1\ud800"), id="lone-surrogate-in-a-remote-address"),
    pytest.param(lambda: z.Remote("\udcff:1502"), id="undecodable-byte-as-a-remote-host"),
])
def test_text_that_cannot_be_utf8_is_refused_as_bad_input(make):
    with pytest.raises((ValueError, TypeError)):
        make()
