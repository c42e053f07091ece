// The control socket: a Unix domain socket in the runtime folder, one per
// service name, through which quorctl asks the running server. Only root, the
// server's own user and members of the group "quor" may use it: the file is
// mode 0660 and owned by that group where it exists, and each peer's
// credentials are checked again when it connects, so a socket file whose
// mode was widened by hand still refuses strangers.
//
// The protocol is a line in, a line out: the client writes one request (words
// separated by blanks, ending in "\n"), the server writes one JSON object
// ending in "\n"; a client may send further requests on the same connection.
// A line longer than 4096 bytes ends the connection.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace quor::control {

class ControlRequests;

// "<runtime folder>/<service name>.ctl"
std::filesystem::path ControlSocketPath(const std::string& serviceName);

// root, the server's own user, or a member (primary or supplementary) of the
// group `groupId`; a group of -1 admits no one by group.
bool PeerAllowed(uid_t uid, gid_t gid, gid_t groupId);

class ControlChannel {
 public:
  // Listens on `path`, on the calling thread's event loop (a Qt thread).
  // Throws std::system_error when the socket cannot be made, or when a
  // server already answers on that path.
  ControlChannel(std::filesystem::path path, ControlRequests& requests,
                 const std::string& group = "quor");
  ~ControlChannel();  // closes every connection and removes the socket file
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  struct Client;
  void Accept();
  void Read(int socket);
  void Drop(int socket);

  std::filesystem::path path_;
  ControlRequests& requests_;
  gid_t groupId_ = static_cast<gid_t>(-1);
  int listener_ = -1;
  std::unique_ptr<QSocketNotifier> acceptNotifier_;
  std::map<int, std::unique_ptr<Client>> clients_;
};

}  // namespace quor::control
