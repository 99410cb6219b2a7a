#!/bin/sh
# The guest's first process: runs the payload's run.sh from the second disk,
# writes what it printed and its status there, and powers the guest off.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
# What a system's device manager would add: the shell's process substitution needs it.
ln -s /proc/self/fd /dev/fd
mkdir -p /payload
mount /dev/vdb /payload
cd /payload && bash ./run.sh >/payload/output 2>&1
echo $? >/payload/status
cd /
umount /payload
sync
echo o >/proc/sysrq-trigger
