# STREAMS part of the kernel stand-in: messages, queues, the scheduler and the stream head.
target_sources(vkkern PRIVATE
  src/streams_msg.cpp
  src/streams_queue.cpp
  src/streams_sched.cpp
  src/stream_head.cpp
  src/stream_head_ioctl.cpp
  src/ttydisc.cpp
)
