/*
 * shim: sends one management command, chosen by number, to an adapter on the
 * STREAMS path of its management node and prints the record that comes back
 * (or, after a trace command, every trace event).  The node is reached
 * through platform/dev.
 */
#include "platform_io.h"
#include "shim_run.h"

int main(int argc, char **argv)
{
  platform_io io;
  return shim_run(argc, argv, io);
}
