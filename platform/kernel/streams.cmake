# STREAMS part of the kernel stand-in.
