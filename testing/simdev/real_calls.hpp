// The C library's own functions behind the ones the simulated device
// interposes; the model uses them for its files and its own mappings.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>

namespace simdev::real {

int open(const char* path, int flags, mode_t mode);
int close(int fd);
void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
int munmap(void* address, std::size_t length);
int clock_gettime(clockid_t clock, timespec* time);

}  // namespace simdev::real
