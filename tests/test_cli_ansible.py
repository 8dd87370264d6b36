#!/usr/bin/env python3
"""Runs the Ansible example (docs/ansible/set-mode.yml) as written on two sites
on this machine, each with its own simulated fleet on loopback, and checks what
Ansible and the devices saw.

    test_cli_ansible.py PENROVA-CLI PENROVA-DEVICE-SIM PLAYBOOK

Site "north" logs in with a password file and all its devices take the mode:
ok and changed. Site "south" uses a netrc file, and one of its devices names a
user the netrc file does not know: that site fails, its other device still
takes the mode.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

USER, PASSWORD = "admin", "s3cret"
MODE = 2  # three rounds: six commands a device


def start_fleet(sim, count, record):
    process = subprocess.Popen(
        [sim, "--listen", "127.0.0.1:0", "--count", str(count), "--user", USER,
         "--password", PASSWORD, "--record", str(record), "--quiet"],
        stdout=subprocess.PIPE, text=True)
    addresses = [process.stdout.readline().strip() for _ in range(count)]
    if not all(a.startswith("127.") for a in addresses):
        process.kill()
        sys.exit(f"the simulator printed {addresses!r}, not {count} addresses")
    return process, addresses


def posts(record, device, count):
    folder = record if count == 1 else record / f"{device + 1:03d}"
    return [p.read_bytes() for p in sorted(folder.glob("*.http"))
            if p.read_bytes().startswith(b"POST ")]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    cli, sim, book = sys.argv[1:]
    playbook = shutil.which("ansible-playbook")
    if not playbook:
        sys.exit("ansible-playbook not found: install ansible-core (scripts/install-deps does)")

    failures = []
    output = ""
    with tempfile.TemporaryDirectory() as temp:
        temp = Path(temp)
        north_record, south_record = temp / "north-rec", temp / "south-rec"
        north, north_devices = start_fleet(sim, 3, north_record)
        south, south_devices = start_fleet(sim, 2, south_record)
        try:
            (temp / "north").mkdir()
            (temp / "north/devices.txt").write_text(
                "# north site\n" + "\n".join(north_devices) + "\n")
            (temp / "north/password").write_text(PASSWORD + "\n")
            (temp / "south").mkdir()
            (temp / "south/devices.txt").write_text(
                f"{south_devices[0]}\n{south_devices[1]} intruder  # not in the netrc file\n")
            (temp / "south/netrc").write_text(
                f"machine 127.0.0.1 login {USER} password {PASSWORD}\n")
            for secret in (temp / "north/password", temp / "south/netrc"):
                secret.chmod(0o600)

            inventory = temp / "inventory.yml"
            inventory.write_text(f"""
penrova_sites:
  vars:
    ansible_connection: local
    ansible_python_interpreter: "{{{{ ansible_playbook_python }}}}"
  hosts:
    north:
      penrova_devices_file: {temp}/north/devices.txt
      penrova_password_file: {temp}/north/password
    south:
      penrova_devices_file: {temp}/south/devices.txt
      penrova_netrc_file: {temp}/south/netrc
      penrova_jobs: 2
""")
            environment = dict(os.environ, LC_ALL="C.UTF-8", ANSIBLE_HOME=str(temp / "ansible"),
                               ANSIBLE_LOCAL_TEMP=str(temp / "ansible/tmp"),
                               ANSIBLE_CONFIG=str(temp / "no-ansible.cfg"),
                               ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0",
                               ANSIBLE_STDOUT_CALLBACK="default")
            environment.pop("PENROVA_PASSWORD", None)
            run = subprocess.run(
                [playbook, "-i", str(inventory), str(Path(book).resolve()),
                 "-e", f"penrova_cli={cli}", "-e", f"penrova_mode={MODE}",
                 "-e", "penrova_ir_cut=true"],
                cwd=temp, env=environment, capture_output=True, text=True, timeout=150)
            output = run.stdout + run.stderr
        finally:
            north.kill()
            south.kill()
            north.wait()
            south.wait()

        recap = {m["host"]: {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m["counts"])}
                 for m in re.finditer(r"^(?P<host>\w+)\s+:\s+(?P<counts>ok=.*)$", output, re.M)}
        expected = {"north": {"ok": 3, "changed": 1, "failed": 0},
                    "south": {"ok": 0, "changed": 0, "failed": 1}}
        for host, counts in expected.items():
            got = {k: recap.get(host, {}).get(k) for k in counts}
            if got != counts:
                failures.append(f"{host}: recap {got}, expected {counts}")
        if run.returncode != 2:  # a host failed
            failures.append(f"ansible-playbook exited {run.returncode}, expected 2")
        if '"--jobs", "2"' not in output:
            failures.append("south's penrova_jobs from the inventory was not used")
        if "3 of 3 devices set to mode 2" not in output:
            failures.append("north's report is missing")
        if PASSWORD in output:
            failures.append("the password shows in Ansible's output")

        for name, record, devices, taking in (("north", north_record, 3, [0, 1, 2]),
                                               ("south", south_record, 2, [0])):
            for device in range(devices):
                got = posts(record, device, devices)
                want = 2 * (MODE + 1) if device in taking else 0
                if len(got) != want:
                    failures.append(f"{name} device {device + 1}: {len(got)} commands, "
                                    f"expected {want}")
                if any(b'"ircut_convert":1' not in p for p in got):
                    failures.append(f"{name} device {device + 1}: IR Cut not on")

    if failures:
        print(output)
        print("\n".join(failures), file=sys.stderr)
        return 1
    print("set-mode.yml: north ok and changed, south failed on its intruder; devices got "
          f"{2 * (MODE + 1)} commands each")
    return 0


if __name__ == "__main__":
    sys.exit(main())
