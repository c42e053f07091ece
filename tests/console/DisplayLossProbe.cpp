// A desktop copy in miniature for the display-loss test: a window on the X
// display, and clients served by threads of their own (an echo on a loopback
// port), with the console's watch for a lost display. It writes
// "ready <port>" once it serves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <thread>

#include "console/DisplayLoss.h"

namespace {

void Echo(int client) {
  char buffer[256];
  ssize_t got;
  while ((got = ::read(client, buffer, sizeof buffer)) > 0) {
    if (::write(client, buffer, static_cast<std::size_t>(got)) != got) break;
  }
  ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  quor::console::KeepServingWhenTheDisplayGoesAway();
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 2;
  }
  std::thread([listener] {
    for (;;) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) std::thread(Echo, client).detach();
    }
  }).detach();
  QWidget window;
  window.setWindowTitle("probe");
  window.show();
  std::fprintf(stderr, "ready %u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stderr);
  return QApplication::exec();
}
