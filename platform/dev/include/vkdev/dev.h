/*
 * Device access for the system's programs: one interface for every file. A path that
 * names a node of the host program is served by the host (each open is one connection,
 * see vkdev/transport.h); any other path (a regular file, a terminal, a pseudo-terminal)
 * goes to the operating system unchanged, and so do the calls on its descriptor.
 *
 * Paths keep their system names ("/dev/VELKras/mgmt0"). When the environment variable
 * VELK_ROOT is set, a path under "/dev/" names a host node when ROOT + path is one;
 * otherwise the path itself is used. A host node is a socket in the file system.
 *
 * Calls return as the kernel's calls do: -1 with errno on failure. A call on a host node
 * that blocks (an open waiting for a board, a getmsg, a poll) ends with EINTR when a
 * caught signal arrives, and the host's kernel wait sees the signal; a call the host
 * completed before it saw the signal returns its real result. Bad user addresses give
 * EFAULT. A host node whose host has gone gives ENXIO.
 *
 * Descriptors of host nodes are real descriptors (the connection's socket) and must be
 * closed with dev_close. Calls on one host descriptor are made one at a time; different
 * descriptors may be used from different threads.
 */
#ifndef VKDEV_DEV_H
#define VKDEV_DEV_H

#include <poll.h>
#include <signal.h>
#include <sys/stropts.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* open(2); the mode argument is taken with O_CREAT as open takes it. */
int dev_open(const char* path, int oflag, ...);
int dev_close(int fd);
/* ioctl(2) with one argument (a pointer or an integer, as for ioctl). On a host node:
 * I_STR with a struct strioctl *, I_FLUSH with its flag, any other command transparent
 * (the driver reads and writes the caller's memory at arg). Returns the ioctl's value. */
int dev_ioctl(int fd, int cmd, ...);
/* STREAMS putmsg/getmsg; on a descriptor that is not a host node: ENOSTR. getmsg
 * returns 0 or MORECTL|MOREDATA. */
int dev_putmsg(int fd, const struct strbuf* ctlptr, const struct strbuf* dataptr, int flags);
int dev_getmsg(int fd, struct strbuf* ctlptr, struct strbuf* dataptr, int* flagsp);
ssize_t dev_read(int fd, void* buf, size_t count);
ssize_t dev_write(int fd, const void* buf, size_t count);
/* poll(2) over any mix of host-node and other descriptors. */
int dev_poll(struct pollfd* fds, nfds_t nfds, int timeout);
/* mknod(2) of a character node (dev as makedev(3) makes it): `path` is made a node that
 * opens the device the host serves under that number (the entry of vkdev/root_entries.h;
 * the node is a symbolic link to the entry's file). ENXIO when the host serves no such
 * number, EINVAL for any other file type, else mknod's errors (EEXIST...). */
int dev_mknod(const char* path, mode_t mode, dev_t dev);
/* The signal mask the waits of this thread's later calls on host nodes run with, as the
 * mask of ppoll(2): a caught signal it lets through ends the wait with EINTR. nullptr: the
 * caller's mask at each call, the default. A caller that blocks a signal around a check
 * of its flag and the calls that follow passes its mask without it, so that the signal
 * still ends a wait when it comes after the check. */
void dev_set_wait_mask(const sigset_t* mask);

#ifdef __cplusplus
}
#endif

#endif
