// The lower limit of reading lines: the file in 4096-byte blocks, lines
// split with memchr, nothing converted. Prints the number of lines.
//
//   block_lines FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  char block[4096];
  unsigned long long lines = 0;
  ssize_t got;
  while ((got = ::read(fd, block, sizeof block)) > 0) {
    const char* p = block;
    const char* end = block + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
  }
  ::close(fd);
  std::printf("lines %llu\n", lines);
  return 0;
}
