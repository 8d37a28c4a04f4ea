# kestsim hook: the appliance's system partition as a RAID device.  A small ext2 image on a loop
# device appears as /dev/md0 (detached again when the command ends).  KESTSIM_SYSTEM_MB sets its
# size (default 32).
sys_mb=${KESTSIM_SYSTEM_MB:-32}
img="$SIM/md0.img"
truncate -s "${sys_mb}M" "$img"
mkfs.ext2 -q -F -L system "$img" >/dev/null
loop=$(losetup -f --show "$img") || { echo "kestsim: cannot attach a loop device" >&2; return 1; }
CLEANUP+=("losetup -d $loop")
BWRAP_ARGS+=(--dev-bind "$loop" /dev/md0)
