#!/usr/bin/env python3
"""Writes /tmp/ha/ha_node_status from crm_mon twice a second, as the package's services do:
one line per node, "NAME: WORDS" with the words ONLINE, OFFLINE, STANDBY, UNCLEAN, PENDING and
ONFAIL (a node with failed resource actions).  While crm_mon cannot answer the file stays as it
was.  The file is replaced whole (temporary file and rename)."""
import os
import subprocess
import time
import xml.etree.ElementTree as ET

PATH = "/tmp/ha/ha_node_status"


def snapshot():
    out = subprocess.run(["crm_mon", "-1", "--output-as=xml"], capture_output=True, text=True, timeout=10)
    if out.returncode != 0:
        return None
    root = ET.fromstring(out.stdout)
    failed = {f.get("node") for f in root.iter("failure")}
    lines = []
    for node in root.iter("node"):
        if node.get("name") is None or node.get("online") is None:
            continue
        words = ["ONLINE" if node.get("online") == "true" else "OFFLINE"]
        if node.get("standby") == "true":
            words.append("STANDBY")
        if node.get("unclean") == "true":
            words.append("UNCLEAN")
        if node.get("pending") == "true":
            words.append("PENDING")
        if node.get("name") in failed:
            words.append("ONFAIL")
        lines.append("%s: %s\n" % (node.get("name"), " ".join(words)))
    return "".join(lines)


def main():
    while True:
        try:
            text = snapshot()
        except (subprocess.SubprocessError, ET.ParseError, OSError):
            text = None
        if text is not None:
            # /tmp starts afresh when the node reboots (kestcluster reboot)
            os.makedirs("/tmp/ha", exist_ok=True)
            tmp = PATH + ".feeder"
            with open(tmp, "w") as f:
                f.write(text)
            os.rename(tmp, PATH)
        time.sleep(0.5)


main()
