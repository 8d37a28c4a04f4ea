# kestsim hook: a network namespace of the sandbox's own with nothing but its loopback, so that a
# daemon a test starts (the cluster peer's rsync daemon on port 874) is private to that test and
# nothing leaves the machine.
BWRAP_ARGS+=(--unshare-net)
