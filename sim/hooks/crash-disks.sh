# kestsim hook: what the crash-state explorer needs to lay out disks of its own inside the
# appliance: FUSE (its recording file system) and the loop-device control (fresh loop devices
# over each crash state's images; their nodes are made inside).
BWRAP_ARGS+=(--dev-bind /dev/fuse /dev/fuse --dev-bind /dev/loop-control /dev/loop-control)
