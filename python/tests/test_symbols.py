"""The module's dynamic symbol table: the interpreter's entry point and nothing of ours besides."""

import subprocess

import zoda_ttl24 as z

# What a linker may define in any shared object whatever the version script says.
TOOLCHAIN = {"_init", "_fini", "_edata", "_end", "__bss_start"}


def dynamic_symbols(path):
    listed = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, timeout=60,
                            check=True)
    return [line.split()[-1] for line in listed.stdout.splitlines() if line.strip()]


def test_the_module_exports_only_its_init_function():
    # Anything else exported (a template's copy, an inline member of one of our classes) could
    # bind another library's calls to the module's copy, or the module's to another's.
    symbols = dynamic_symbols(z.__file__)
    assert [name for name in symbols if name not in TOOLCHAIN] == ["PyInit_zoda_ttl24"]
