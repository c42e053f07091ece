// The phone's tag reader on whatever a phone may send: the bytes arrive on a
// real socket, are read as command lines, the lines that follow each command,
// count lines and raw bodies, in the order the server reads them, until the
// input ends or the reader refuses it.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "mobile/PhoneChannel.h"

namespace {

using quor::mobile::PhoneChannel;

constexpr std::size_t kMaxInput = 64 * 1024;  // fits the socket's buffer at once
constexpr std::uint64_t kMaxBody = 1 << 20;

// The lines and bodies each command takes, as the server reads them.
void ReadCommand(PhoneChannel& channel, const std::string& command) {
  int lines = 0;
  bool body = false;
  if (command == "<ConnectOK>" || command == "<DownBills>") {
    lines = 3;
  } else if (command == "<UploadBills>" || command == "<TransferBills>") {
    body = true;
  } else if (command == "<UploadFiles>") {
    lines = 2;
    body = true;
  } else if (command == "<DownFiles>") {
    lines = 2;
  } else if (command == "<ListDirFiles>") {
    lines = 1;
  } else {
    throw quor::mobile::PhoneChannelError("not a command");
  }
  for (int i = 0; i < lines; ++i) channel.ReadLine();
  if (!body) return;
  const quor::mobile::BodyCount count = quor::mobile::ParseBodyCount(channel.ReadLine(), kMaxBody);
  if (!count.acceptable) throw quor::mobile::PhoneChannelError("count refused");
  channel.ReceiveBody(count.bytes, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  const int buffer = 4 * kMaxInput;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::write(pair[1], data + sent, size - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(pair[1], SHUT_WR);
  try {
    PhoneChannel channel(pair[0], std::chrono::milliseconds(200), std::chrono::milliseconds(200));
    while (std::optional<std::string> command = channel.ReadCommand()) {
      ReadCommand(channel, *command);
    }
  } catch (const quor::mobile::PhoneChannelError&) {
    // The connection would end here; nothing else may happen.
  }
  ::close(pair[0]);
  ::close(pair[1]);
  return 0;
}
