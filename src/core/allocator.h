// Memory allocator settings for a process that moves images around.
//
// Every generated image passes through a few buffers of several megabytes (the server's
// answer, its base64 text, the decoded bytes, the pixels). By default glibc gives each
// such buffer fresh pages from the kernel and returns them on release, so every image
// pays for thousands of page faults -- on virtual machines more than for decoding the
// image itself. Kept in the heap instead, the buffers are reused from one image to the
// next; the process holds on to at most what its busiest moment needed.
#pragma once

namespace brishka::core {

// Call once, early in main, before other threads start.
void KeepLargeBuffersInHeap();

}  // namespace brishka::core
