/* A bare Unix-socket line echo server: the floor that the daemon's round trip is measured
 * against. Usage: echo_server SOCKET. One connection at a time; every byte read is written back,
 * so a client that sends one line reads the same line. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: echo_server SOCKET\n");
    return 2;
  }
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  unlink(argv[1]);
  if (listener < 0 || bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 ||
      listen(listener, 16) != 0) {
    perror("echo_server");
    return 1;
  }
  for (;;) {
    int fd = accept(listener, NULL, NULL);
    if (fd < 0) continue;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      ssize_t done = 0;
      while (done < n) {
        ssize_t w = write(fd, buffer + done, (size_t)(n - done));
        if (w <= 0) break;
        done += w;
      }
    }
    close(fd);
  }
}
