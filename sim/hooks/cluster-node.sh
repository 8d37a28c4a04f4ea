# kestsim hook: the appliance is a cluster node.  It gets its own network namespace (loopback
# only, nothing routes out) and UTS namespace with the host name KESTSIM_HOSTNAME (default
# node-a), and knows the cluster stack's user and group.  sim/cluster/kestcluster starts the
# cluster inside.
BWRAP_ARGS+=(--unshare-net --unshare-uts --hostname "${KESTSIM_HOSTNAME:-node-a}")
getent passwd hacluster >>"$ROOT/etc/passwd" || return 1
getent group haclient >>"$ROOT/etc/group" || return 1
