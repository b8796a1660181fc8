# DDI/DKI part of the kernel stand-in.
