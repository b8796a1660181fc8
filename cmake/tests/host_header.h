/* A system file that includes a host header, for the check of SystemIncludes.cmake. */
#include <sys/stream.h>

#include <fcntl.h>
