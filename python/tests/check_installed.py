"""Installs the component `python` into a scratch prefix, checks that it holds the module and
its stubs (and the package's documents), then adds the library components (the shared libraries
the module links, as the package's dependencies bring them) and imports the module from there,
as Debian's python3 finds it in the package.

    check_installed.py CMAKE BUILD_DIR PREFIX MODULE_DIR
"""

import os
import pathlib
import shutil
import subprocess
import sys


def main(cmake, build_dir, prefix, module_dir):
    prefix = pathlib.Path(prefix)
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run([cmake, "--install", build_dir, "--component", "python", "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    installed = sorted(p.relative_to(prefix).as_posix() for p in prefix.rglob("*") if p.is_file())
    site = prefix / module_dir
    modules = [p for p in installed if not p.startswith("share/doc/")]
    assert [p.split("/")[-1].split(".")[0] for p in modules] == ["zoda_ttl24", "zoda_ttl24"], installed
    assert all(p.startswith(module_dir + "/") for p in modules), installed
    for library in ("libplatform", "libcontroller", "libdrivers"):
        subprocess.run([cmake, "--install", build_dir, "--component", library, "--prefix", str(prefix)], check=True,
                       stdout=subprocess.DEVNULL)
    result = subprocess.run(
        [sys.executable, "-c", "import zoda_ttl24 as z; z.Controller('sim').close(); print(z.__file__)"],
        env=dict(os.environ, PYTHONPATH=str(site)), capture_output=True, text=True, check=True)
    assert pathlib.Path(result.stdout.strip()).parent == site, result.stdout


if __name__ == "__main__":
    main(*sys.argv[1:])
