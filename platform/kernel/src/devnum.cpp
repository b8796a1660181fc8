/*
 * Device numbers: 14-bit major above 18-bit minor. Any context.
 */
#include <sys/ddi.h>

extern "C" {

major_t getmajor(dev_t dev)
{
  return major_t((dev >> NBITSMINOR) & MAXMAJ);
}

minor_t getminor(dev_t dev)
{
  return minor_t(dev & MAXMIN);
}

dev_t makedevice(major_t major, minor_t minor)
{
  return (dev_t(major & MAXMAJ) << NBITSMINOR) | dev_t(minor & MAXMIN);
}

}  // extern "C"
