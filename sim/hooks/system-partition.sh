# kestsim hook: the appliance's system partition as a RAID device.  A small ext2 image on a loop
# device appears as /dev/md0 (detached again when the command ends).  KESTSIM_SYSTEM_MB sets its
# size (default 32).
attach_image md0 "${KESTSIM_SYSTEM_MB:-32}" system /dev/md0
