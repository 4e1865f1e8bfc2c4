# Sourced by the scripts that run programs drawing through software OpenGL
# (test programs, self-test suites, sanitiser builds under a virtual display).
#
# Mesa's software rasteriser (llvmpipe) hands each frame to rasteriser threads
# of its own and has a use-after-free race between them and the thread issuing
# the GL calls: a rasteriser thread signals a frame's fence, and the render
# thread, seeing the count already reached, frees the fence and reuses its
# memory before the rasteriser has unlocked it. On a busy machine, where a
# rasteriser thread is preempted in that window, any OpenGL program can then
# die in the allocator with a segmentation fault. With LP_NUM_THREADS=0 the
# driver rasterises on the calling thread, has no rasteriser thread and so no
# race (and with a test per processor already running, no oversubscription).
# A value the caller set is kept.
: "${LP_NUM_THREADS:=0}"
export LP_NUM_THREADS
