# kestsim hook: the appliance's two boot partitions and its install counter.
# Two small ext2 images attached to loop devices appear as /dev/kestboot1 and /dev/kestboot2
# (detached again when the command ends), and /proc/sys/kernel/kest_install_flag holds "0".
# KESTSIM_BOOT_MB sets the size of each image (default 16).
for n in 1 2; do
  attach_image "kestboot$n" "${KESTSIM_BOOT_MB:-16}" "kestboot$n" "/dev/kestboot$n" || return 1
done
printf '0' >"$SIM/kernel/kest_install_flag"
