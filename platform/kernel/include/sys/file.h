/*
 * File flags of the kernel stand-in: the open flags a driver's open and close are handed,
 * under the kernel's names. The stand-in passes a file's flags as its process opened it,
 * so the names stand for the host's flags; the host's own <sys/file.h> is included first
 * for the platform code that wants it.
 */
#ifndef VKK_SYS_FILE_H
#define VKK_SYS_FILE_H

#include_next <sys/file.h>

#include <fcntl.h>

#define FNDELAY O_NDELAY
#define FNONBLOCK O_NONBLOCK
#define FEXCL O_EXCL

#endif
