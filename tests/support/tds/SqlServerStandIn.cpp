#include "tests/support/tds/SqlServerStandIn.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/tds/BrowserResponder.h"
#include "tests/support/tds/ScriptBook.h"
#include "tests/support/tds/TdsSession.h"

namespace quor::test {

// Strips one leading "@" from both names and compares them lowercased, so "Next", "@next" and
// "NEXT" all find a declared "@Next". The first match wins, and the loop stops at the shorter of
// names and values.
const Value& ProcedureCall::operator[](std::string_view name) const {
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    std::string_view n = names[i];
    if (!n.empty() && n.front() == '@') n.remove_prefix(1);
    std::string_view wanted = name;
    if (!wanted.empty() && wanted.front() == '@') wanted.remove_prefix(1);
    if (tds::Lower(n) == tds::Lower(wanted)) return values[i];
  }
  throw std::out_of_range("procedure " + procedure + " has no parameter " + std::string(name));
}

// Finds the value through operator[], then uses its offset inside values as the index into sent,
// which keeps the two lookups aligned. An unknown name throws from operator[]; sent.at throws if
// sent is shorter than values.
bool ProcedureCall::WasSent(std::string_view name) const {
  const Value& v = (*this)[name];
  return sent.at(static_cast<std::size_t>(&v - values.data()));
}

class SqlServerStandIn::Impl {
 public:
  // The procedures are declared before the accept thread exists, so no session can see the book
  // without them.
  explicit Impl(SqlServerStandInOptions options) : options_(std::move(options)) {
    DeclareApplicationLockProcedures();
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) Fail("socket");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel pick an ephemeral port; getsockname below reads back the port
    // actually bound.
    addr.sin_port = htons(options_.port);
    if (::inet_pton(AF_INET, options_.host.c_str(), &addr.sin_addr) != 1) {
      ::close(listenFd_);
      throw std::runtime_error("SqlServerStandIn: bad host " + options_.host);
    }
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // errno is saved first because close may change it before the message is built.
      int err = errno;
      ::close(listenFd_);
      throw std::runtime_error("SqlServerStandIn: cannot bind port " +
                               std::to_string(options_.port) + ": " + std::strerror(err));
    }
    if (::listen(listenFd_, 16) != 0) {
      ::close(listenFd_);
      Fail("listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // AcceptLoop polls this eventfd; writing any count to it makes it readable, and that ends the
    // loop.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
      ::close(listenFd_);
      Fail("eventfd");
    }
    // The thread is started last so that every member it reads is already set. If anything above
    // throws, there is no thread to join.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
  }

  // Every session is shut down before any is joined, so they wind down together rather than one
  // after another. The accept thread is joined first, so sessions_ cannot grow during this.
  ~Impl() {
    std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) std::cerr << "SqlServerStandIn: cannot wake\n";
    acceptThread_.join();
    browser_.reset();
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (Running& r : sessions_) r.session->Shutdown();
    for (Running& r : sessions_) r.thread.join();
    sessions_.clear();
    ::close(wakeFd_);
    ::close(listenFd_);
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::uint16_t Port() const { return port_; }
  tds::ScriptBook& Book() { return book_; }
  const SqlServerStandInOptions& Options() const { return options_; }

  std::uint16_t StartBrowser(std::uint16_t udpPort, const std::string& instance) {
    // With the default options this gives "10.50.1600.0". The responder reports port_, the TCP
    // port. A second call replaces the earlier responder.
    std::string version = std::to_string(options_.versionMajor) + "." +
                          std::to_string(options_.versionMinor) + "." +
                          std::to_string(options_.versionBuild) + ".0";
    browser_ = std::make_unique<tds::BrowserResponder>(options_.host, udpPort, options_.serverName,
                                                       instance, version, port_);
    return browser_->Port();
  }

  void DropConnections() {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    // This only shuts the sessions down. Their threads and entries are reaped by AcceptLoop on the
    // next accept, or by the destructor.
    for (Running& r : sessions_) r.session->Shutdown();
  }

  std::size_t OpenConnections() {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    std::size_t open = 0;
    // Finished sessions stay in the list until they are reaped, so they are skipped here rather
    // than counted.
    for (Running& r : sessions_) open += r.session->Finished() ? 0 : 1;
    return open;
  }

 private:
  struct Running {
    // The session is shared because both this entry and the lambda run by its thread hold it.
    std::shared_ptr<tds::TdsSession> session;
    std::thread thread;
  };

  // Answered by the sessions themselves (they know who holds what), declared here so that
  // parameter lists and defaults are SQL Server's.
  void DeclareApplicationLockProcedures() {
    // Builds an NVarChar input parameter of the given size, with an optional default.
    auto text = [](const char* name, int size, std::optional<Value> dflt = std::nullopt) {
      return ParamDecl{name, SqlType::NVarChar, size, 0, 0, ParamDirection::Input, dflt};
    };
    book_.DeclareProcedure(
        {"sp_getapplock",
         {text("@Resource", 255),
          text("@LockMode", 32),
          text("@LockOwner", 32, Value("Transaction")),
          {"@LockTimeout", SqlType::Int, 0, 0, 0, ParamDirection::Input, Value(nullptr)},
          text("@DbPrincipal", 128, Value("public"))},
         ""});
    book_.DeclareProcedure({"sp_releaseapplock",
                            {text("@Resource", 255), text("@LockOwner", 32, Value("Transaction")),
                             text("@DbPrincipal", 128, Value("public"))},
                            ""});
  }

  // Reads errno, so it must be called straight after the call that failed.
  [[noreturn]] static void Fail(const char* what) {
    throw std::runtime_error(std::string("SqlServerStandIn: ") + what + ": " +
                             std::strerror(errno));
  }

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      // A timeout of -1 waits indefinitely. EINTR is retried; any other error ends the loop, and
      // the server then stops accepting connections.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        std::cerr << "SqlServerStandIn: poll failed: " << std::strerror(errno) << "\n";
        return;
      }
      // The wake signal is checked before accept, so a connection still pending at shutdown is
      // never accepted.
      if (fds[1].revents) return;
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> lock(sessionsMutex_);
      // Finished sessions are joined and removed on each new connection. The list therefore holds
      // the live sessions plus any that finished since the last accept.
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->session->Finished()) {
          it->thread.join();
          it = sessions_.erase(it);
        } else {
          ++it;
        }
      }
      // The session receives book_ and options_, the same objects every other session uses.
      auto session = std::make_shared<tds::TdsSession>(fd, book_, options_);
      sessions_.push_back(Running{session, std::thread([session] { session->Run(); })});
    }
  }

  SqlServerStandInOptions options_;
  tds::ScriptBook book_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;
  std::unique_ptr<tds::BrowserResponder> browser_;
  std::mutex sessionsMutex_;
  std::list<Running> sessions_;
};

SqlServerStandIn::SqlServerStandIn() : SqlServerStandIn(SqlServerStandInOptions{}) {}

SqlServerStandIn::SqlServerStandIn(SqlServerStandInOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

SqlServerStandIn::~SqlServerStandIn() = default;

std::uint16_t SqlServerStandIn::Port() const {
  return impl_->Port();
}

std::string SqlServerStandIn::ConnectionString(const std::string& user, const std::string& password,
                                               const std::string& database) const {
  auto braced = [](const std::string& v) {
    // A value containing ';', '{', '}', '=' or a space is wrapped in braces, so the password "a;b"
    // becomes "{a;b}" while "secret" is left as it is.
    return v.find_first_of(";{}= ") == std::string::npos ? v : "{" + v + "}";
  };
  return "Driver=FreeTDS;Server=" + impl_->Options().host + ";Port=" + std::to_string(Port()) +
         ";Database=" + braced(database) + ";UID=" + braced(user) + ";PWD=" + braced(password) +
         ";TDS_Version=7.4;ClientCharset=UTF-8;";
}

void SqlServerStandIn::AddLogin(const std::string& user, const std::string& password) {
  impl_->Book().AddLogin(user, password);
}

void SqlServerStandIn::AddDatabase(const std::string& name) {
  impl_->Book().AddDatabase(name);
}

void SqlServerStandIn::DeclareProcedure(ProcedureDecl decl) {
  impl_->Book().DeclareProcedure(std::move(decl));
}

void SqlServerStandIn::OnProcedure(const std::string& name, ProcedureHandler handler) {
  impl_->Book().SetProcedureHandler(name, std::move(handler));
}

void SqlServerStandIn::OnProcedure(const std::string& name, Reply reply) {
  // The Reply is captured by value, and each call to the procedure returns a copy of it.
  OnProcedure(name, [reply](const ProcedureCall&) { return reply; });
}

void SqlServerStandIn::OnStatement(const std::string& text, Reply reply) {
  OnStatement(text, [reply](const StatementCall&) { return reply; });
}

void SqlServerStandIn::OnStatement(const std::string& text, StatementHandler handler) {
  impl_->Book().AddStatement(text, std::move(handler));
}

void SqlServerStandIn::OnStatementMatching(const std::regex& pattern, Reply reply) {
  // The pattern is registered through the handler overload, so both forms take the same path into
  // the book.
  OnStatementMatching(pattern, [reply](const StatementCall&) { return reply; });
}

void SqlServerStandIn::OnStatementMatching(const std::regex& pattern, StatementHandler handler) {
  impl_->Book().AddStatementPattern(pattern, std::move(handler));
}

void SqlServerStandIn::OnTransaction(TransactionHandler handler) {
  impl_->Book().SetTransactionHandler(std::move(handler));
}

std::vector<Request> SqlServerStandIn::Requests() const {
  return impl_->Book().Requests();
}

void SqlServerStandIn::ClearRequests() {
  impl_->Book().ClearRequests();
}

std::uint16_t SqlServerStandIn::StartBrowser(std::uint16_t udpPort,
                                             const std::string& instanceName) {
  return impl_->StartBrowser(udpPort, instanceName);
}

void SqlServerStandIn::DropConnections() {
  impl_->DropConnections();
}

std::size_t SqlServerStandIn::OpenConnections() const {
  return impl_->OpenConnections();
}

}  // namespace quor::test
