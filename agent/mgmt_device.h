/*
 * The client library's reach to the driver: the few device calls it makes on
 * the management nodes, as one table of functions.  The library calls only
 * through mgmt_device(), which the program links from vkmgmtdev (the table
 * that reaches vkdxb through the device layer) and a test defines itself.
 * Every call follows the system calls' convention (-1 with errno on failure)
 * and runs in the caller's thread.
 */
#pragma once

#include <signal.h>

struct mgmt_device_ops {
  /* open(2) of a node path ("/dev/VELKras/..."); a descriptor or -1. */
  int (*open)(const char *path, int oflag);
  int (*close)(int fd);
  /* Whether a node path names an existing node (1) or not (0). */
  int (*exists)(const char *path);
  /* Transparent ioctl: the driver reads and writes the caller's memory at arg. */
  int (*ioctl)(int fd, int cmd, void *arg);
  /* I_STR ioctl {cmd, timeout, len, buf}; the ioctl's value or -1. */
  int (*str_ioctl)(int fd, int cmd, int timeout, void *buf, int len);
  /* putmsg of a control part only; 0 or -1. */
  int (*putmsg)(int fd, const void *ctl, int ctl_len);
  /* getmsg into a control and a data room, flags 0; the bytes received in
	 * each part (-1: the message had none) through ctl_len and data_len; the
	 * getmsg result (0, MORECTL|MOREDATA bits) or -1. */
  int (*getmsg)(int fd, void *ctl, int ctl_room, int *ctl_len, void *data, int data_room,
                int *data_len);
  /* The signal mask the waits of this thread's later calls run with, as
	 * ppoll's; nullptr: the caller's own.  Null in a table whose calls never
	 * wait. */
  void (*wait_mask)(const sigset_t *mask);
};

/* The table the library calls through. */
const mgmt_device_ops &mgmt_device();
