# kestsim hook: the devices of the pair's second appliance, node-b.  Its two boot partitions and
# its system partition are small ext2 images on loop devices that appear as /dev/kestboot1-b,
# /dev/kestboot2-b and /dev/md0-b (detached again when the command ends); sim/cluster/kestcluster
# binds them over /dev/kestboot1, /dev/kestboot2 and /dev/md0 in node-b's own mount namespace.
for n in 1 2; do
  attach_image "kestboot$n-b" "${KESTSIM_BOOT_MB:-16}" "kestboot$n" "/dev/kestboot$n-b" || return 1
done
attach_image md0-b "${KESTSIM_SYSTEM_MB:-32}" system /dev/md0-b
