"""The bench step the README and the man page show, run as they show it: the script taken from
the documents themselves, on the simulated cards, with its JUnit report validated against the
schema and read back by junitparser; and the README's failing variant, failing as it says."""
import os
import re
import subprocess

import pytest
from junitparser import JUnitXml

VANTREL = os.environ["VANTREL"]
JUNIT_XSD = os.environ["JUNIT_XSD"]
SOURCE = os.environ["ZODA_SOURCE_DIR"]


def readme_script():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = text[text.index("### A bench step with a JUnit report"):]
    return re.search(r"```\n(.*?)```", section, re.S).group(1)


def man_page_script():
    with open(os.path.join(SOURCE, "cli", "vantrel.1"), encoding="utf-8") as page:
        text = page.read()
    section = text[text.index("A bench step of a CI job"):]
    block = re.search(r"^\.EX\n(.*?)^\.EE", section, re.S | re.M).group(1)
    return block.replace("\\-", "-")


SCRIPTS = {"README": readme_script, "man page": man_page_script}
CHECKS = ["wait 0x000001 mask 0x000001 within 200", "expect 1", "expect 0x000031 mask 0x0000FF"]


def run_bench(tmp_path, text, *options):
    script = tmp_path / "bench.vt"
    script.write_text(text, encoding="utf-8")
    report = tmp_path / "bench.xml"
    done = subprocess.run([VANTREL, "--sim", "run", *options, "--report", f"junit={report}", str(script)],
                          cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    return done, str(report)


def read_report(report):
    lint = subprocess.run(["xmllint", "--noout", "--schema", JUNIT_XSD, report], capture_output=True, text=True,
                          timeout=30)
    assert lint.returncode == 0, lint.stderr
    (suite,) = list(JUnitXml.fromfile(report))
    # The case names without their line numbers: the man page's script has no comment line.
    return [(re.sub(r"^line \d+: ", "", case.name), [type(result).__name__ for result in case.result])
            for case in suite]


@pytest.mark.parametrize("source", SCRIPTS.values(), ids=SCRIPTS.keys())
def test_the_documented_bench_step_passes_with_its_junit_report(tmp_path, source):
    text = source()
    for action in ("set ", "wait ", "expect "):
        assert re.search(rf"^{action}", text, re.M), f"the documented bench has no {action.strip()}"
    done, report = run_bench(tmp_path, text)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "1\n"
    assert read_report(report) == [(name, []) for name in CHECKS]


def test_the_readmes_failing_bench_fails_as_it_says(tmp_path):
    text = readme_script().replace("wait 0x000001 mask 0x000001 within 200", "wait 0x000101 mask 0x000101 within 200")
    text = text.replace("expect 0x000031 mask 0x0000FF", "expect 0x000021 mask 0x0000FF")
    done, report = run_bench(tmp_path, text, "--keep-going")
    assert done.returncode == 1
    # The time waited is what the clock says, at least the 200 ms asked for; the text around it is fixed.
    for message in (r"bench\.vt:7: wait 0x000101 mask 0x000101 within 200 failed after \d+ ms: read 0x000001, "
                    r"line 8 differs",
                    r"bench\.vt:11: expect 0x000021 mask 0x0000FF failed: read 0x000031"):
        assert re.search(message, done.stderr), done.stderr
    assert [results for _, results in read_report(report)] == [["Failure"], [], ["Failure"]]
