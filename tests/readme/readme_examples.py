#!/usr/bin/env python3
"""Runs the README's shell examples as a user would, against a fresh installation tree.

  readme_examples.py <source dir> <build dir>

The tree is laid out by scripts/install-tree in a temporary folder of the build tree, with the
service on free loopback ports. The examples of the sections named below run in one shell, in
this order, with "build/install" and port 9980 meaning that tree and its port. Every api or curl
command followed by a line "# {...}" or "# [...]" must answer that text ("..." stands for any
text; a trailing "   (...)" remark is not part of it). GetProgress is asked again while the
analysis runs, as the README tells the user to.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

# (heading, which of its sh blocks: None for all)
SECTIONS = [
    ("## Analysing a file over HTTP", [0]),
    ("### Start settings you choose", None),
    ("## Talking to the service", [0]),
    ("## Media inspection: GetFileInfo2 and GetFileInfo", [0]),
    ("## Files and shares", [0]),
    ("## Whole-project results: HDR light levels and dead pixels", None),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def section_blocks(readme, heading):
    lines = readme.split("\n")
    start = lines.index(heading)
    end, fenced = len(lines), False
    for i in range(start + 1, len(lines)):
        if lines[i].startswith("```"):
            fenced = not fenced
        elif not fenced and re.match(r"#{1,6} ", lines[i]):
            end = i
            break
    return re.findall(r"```sh\n(.*?)```", "\n".join(lines[start:end]), re.S)


def commands_of(block):
    """The block as (text, is_command, expected) pieces, in order."""
    lines = block.rstrip("\n").split("\n")
    pieces = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if re.match(r"(api|curl) ", line):
            group = [line]
            while "".join(group).count("'") % 2 == 1 and i + 1 < len(lines):
                i += 1
                group.append(lines[i])
            expected = None
            if i + 1 < len(lines) and re.match(r"# [\[{]", lines[i + 1]):
                expected = re.sub(r"\s{2,}\(.*\)\s*$", "", lines[i + 1][2:]).strip()
            pieces.append(("\n".join(group), True, expected))
        else:
            pieces.append((line, False, None))
        i += 1
    return pieces


def matches(expected, actual):
    if "..." not in expected:
        return expected == actual
    at = 0
    for part in expected.split("..."):
        found = actual.find(part, at)
        if found < 0:
            return False
        at = found + len(part)
    return actual.endswith(expected.split("...")[-1])


def main():
    source, build = sys.argv[1], sys.argv[2]
    work_root = os.path.join(build, "testwork", "readme_examples")
    os.makedirs(work_root, exist_ok=True)
    work = tempfile.mkdtemp(dir=work_root)
    inst = os.path.join(work, "install")
    failures = []

    # A fresh tree; the properties file a user edited survives laying it out again.
    install_tree = os.path.join(source, "scripts", "install-tree")
    subprocess.run([install_tree, build, inst], check=True)
    properties = os.path.join(inst, "bin", "SarnelService.properties")
    with open(properties, "a") as f:
        f.write("\n# kept by the user\n")
    subprocess.run([install_tree, build, inst], check=True)
    with open(properties) as f:
        if "# kept by the user" not in f.read():
            failures.append("install-tree replaced the user's SarnelService.properties")

    port = free_port()
    with open(os.path.join(inst, "registry", "TrelmoService.properties"), "w") as f:
        f.write(f"HTTPTrelmoServerPort = {port}\nHTTPSTrelmoServerPort = {free_port()}\n"
                "ListenAddress = 127.0.0.1\n")
    log = open(os.path.join(work, "service.txt"), "w")
    service = subprocess.Popen([os.path.join(inst, "bin", "SarnelService"), "--root=" + inst],
                               stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        deadline = time.time() + 60
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if service.poll() is not None or time.time() > deadline:
                    print(open(os.path.join(work, "service.txt")).read())
                    print("the service did not start")
                    return 1
                time.sleep(0.2)

        with open(os.path.join(source, "README.md")) as f:
            readme = f.read()
        script = ["set -u", "cd " + shlex_quote(work)]
        checks = []
        for heading, wanted in SECTIONS:
            blocks = section_blocks(readme, heading)
            for n, block in enumerate(blocks):
                if wanted is not None and n not in wanted:
                    continue
                for text, is_command, expected in commands_of(block):
                    text = in_tree(text, inst, port)
                    expected = expected and in_tree(expected, inst, port)
                    if not is_command:
                        script.append(text)
                        continue
                    k = len(checks)
                    checks.append((heading, text, expected))
                    script.append(f"echo '@@BEGIN {k}'")
                    if "GetProgress" in text:
                        script.append("for _try in $(seq 1200); do _out=$(" + text + "\n)")
                        script.append('case "$_out" in *analyzing*) sleep 0.5 ;; *) break ;; esac')
                        script.append('done; echo "$_out"')
                    else:
                        script.append(text)
                    script.append(f"echo; echo '@@END {k}'")
        script_path = os.path.join(work, "examples.sh")
        with open(script_path, "w") as f:
            f.write("\n".join(script) + "\n")
        run = subprocess.run(["bash", script_path], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, timeout=500)
        outputs = dict(re.findall(r"@@BEGIN (\d+)\n(.*?)\n?@@END \1", run.stdout, re.S))
        for k, (heading, text, expected) in enumerate(checks):
            actual = outputs.get(str(k))
            if actual is None:
                failures.append(f"{heading}: did not run: {text}")
                continue
            actual = actual.strip()
            if expected is not None and not matches(expected, actual):
                failures.append(f"{heading}:\n  {text}\n  README: {expected}\n  answer: {actual}")
        if failures:
            print(run.stdout)
            print(run.stderr[-4000:])
    finally:
        os.killpg(service.pid, signal.SIGTERM)
        try:
            service.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(service.pid, signal.SIGKILL)
            service.wait()
        log.close()
    for failure in failures:
        print("FAILED " + failure)
    if not failures:
        print(f"{len(checks)} README commands ran, every answer as shown")
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def in_tree(text, inst, port):
    return (text.replace("$PWD/build/install", inst).replace("build/install", inst)
            .replace("127.0.0.1:9980", f"127.0.0.1:{port}"))


def shlex_quote(text):
    return "'" + text.replace("'", "'\"'\"'") + "'"


if __name__ == "__main__":
    sys.exit(main())
