/* The bare baseline of the caller benchmark: the least a door can do on the line a BBS hands it
 * as descriptor 3, with blocking reads and writes and nothing else linked in.
 *
 *   bare_caller byte           writes one byte, then echoes what it reads
 *   bare_caller lines FILE Q   writes FILE one line (up to LF) per write, then Q, then echoes
 *   bare_caller chunks FILE Q  the same in writes of up to 64 KiB
 *
 * Nagle is off, as a door that knows its line is a socket has it. It ends when the caller hangs
 * up (a read of 0 or an error). */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kLine = 3 };

static int put(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(kLine, p, n);
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static int show(const char* path, int byLine) {
  static char file[1 << 22];
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  size_t size = 0;
  ssize_t n;
  while (size < sizeof file && (n = read(fd, file + size, sizeof file - size)) > 0) size += (size_t)n;
  close(fd);
  size_t at = 0;
  while (at < size) {
    size_t len = size - at;
    if (byLine) {
      const char* lf = memchr(file + at, '\n', len);
      if (lf != NULL) len = (size_t)(lf - (file + at)) + 1;
    } else if (len > 65536) {
      len = 65536;
    }
    if (put(file + at, len) != 0) return -1;
    at += len;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int on = 1;
  setsockopt(kLine, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (strcmp(argv[1], "byte") == 0) {
    if (put("x", 1) != 0) return 1;
  } else if (argc == 4 && (strcmp(argv[1], "lines") == 0 || strcmp(argv[1], "chunks") == 0)) {
    if (show(argv[2], argv[1][0] == 'l') != 0 || put(argv[3], strlen(argv[3])) != 0) return 1;
  } else {
    return 2;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(kLine, buffer, sizeof buffer)) > 0) {
    if (put(buffer, (size_t)n) != 0) return 1;
  }
  return 0;
}
