# kestsim hook: the appliance's two boot partitions and its install counter.
# Two small ext2 images attached to loop devices appear as /dev/kestboot1 and /dev/kestboot2
# (detached again when the command ends), and /proc/sys/kernel/kest_install_flag holds "0".
# KESTSIM_BOOT_MB sets the size of each image (default 16).
boot_mb=${KESTSIM_BOOT_MB:-16}
for n in 1 2; do
  img="$SIM/kestboot$n.img"
  truncate -s "${boot_mb}M" "$img"
  mkfs.ext2 -q -F -L "kestboot$n" "$img" >/dev/null
  loop=$(losetup -f --show "$img") || { echo "kestsim: cannot attach a loop device" >&2; return 1; }
  CLEANUP+=("losetup -d $loop")
  BWRAP_ARGS+=(--dev-bind "$loop" "/dev/kestboot$n")
done
printf '0' >"$SIM/kernel/kest_install_flag"
