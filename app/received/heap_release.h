// Gives the heap's free memory back to the system. glibc keeps what a process freed for its
// next allocations (only blocks above its adaptive mmap threshold go back by themselves), so a
// text area emptied after a flood would otherwise leave the flood's peak resident.
#pragma once

namespace heap_release {

void ReturnFreeMemory();

}  // namespace heap_release
