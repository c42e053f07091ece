/*
 * Implements the quorctl command. RunQuorCtl parses the options, joins the remaining words into
 * one request line, finds the service's socket with QuorCtlSocketPath and exchanges one line with
 * the server through AskControlSocket. The answer is parsed as JSON. When it says "ok", it is
 * either echoed raw (--json) or handed to PrintAnswer, which picks a layout by the first request
 * word. All printing helpers share one renderer, PrintTable, which aligns columns by terminal
 * width as measured by Columns, with Text turning each JSON value into a cell.
 */
#include "tools/QuorCtl.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>

#include "platform/lock/NamedMutex.h"

namespace quor::tools {
namespace {

using nlohmann::json;

// Service name used when no --service is given; it also names the socket file that
// QuorCtlSocketPath looks for.
constexpr const char* kDefaultService = "NT_QuorServerBZ";

// Printed to standard output for --help, and to the error stream when no request word is given.
constexpr const char* kUsage =
    "usage: quorctl [--service NAME] [--socket PATH] [--json] REQUEST\n"
    "requests:\n"
    "  status                 version, edition, uptime, ports, SQL Server\n"
    "  sessions               the online table\n"
    "  disconnect SLOT        ends a session and its connection\n"
    "  switches [NAME on|off] reads or sets the console switches\n"
    "  phones                 the phone port and the phones logged in\n"
    "  sync [run]             cloud synchronisation; run starts a pass now\n"
    "  sms [restart]          the modem; restart opens it again\n"
    "  engine                 the private SQL Server engine\n"
    "  reload                 reads the settings again\n";

// Terminal columns of UTF-8 text: East Asian characters take two.
std::size_t Columns(const std::string& text) {
  // Counts from lead bytes alone: a 1- or 2-byte sequence counts one column and any 3- or 4-byte
  // sequence counts two, so "é" counts 1 and a 3-byte character counts 2. A sequence cut short at
  // the end still ends the loop because i passes size.
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    columns += length >= 3 ? 2 : 1;
    i += length;
  }
  return columns;
}

// Renders one JSON value as a cell: strings without quotes, null as "-", booleans as on/off, and
// numbers or anything else as compact JSON.
std::string Text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "-";
  if (value.is_boolean()) return value.get<bool>() ? "on" : "off";
  return value.dump();
}

void PrintTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
  // Each width starts at its header's width and grows to the widest cell in that column.
  std::vector<std::size_t> widths(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) widths[c] = Columns(header[c]);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Columns(row[c]));
  }
  auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      out << cells[c];
      // The last cell gets no padding. Other cells are padded to the column width plus two spaces,
      // so "ab" in a 4-wide column is followed by 4 spaces.
      if (c + 1 < cells.size()) out << std::string(widths[c] - Columns(cells[c]) + 2, ' ');
    }
    out << '\n';
  };
  line(header);
  for (const auto& row : rows) line(row);
}

// Lists an object's members as NAME/VALUE rows in key order, which is sorted because
// nlohmann::json stores objects in a std::map. "ok" is always left out, as is any key named in
// skip.
void PrintPairs(std::ostream& out, const json& answer, const std::vector<std::string>& skip) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& [key, value] : answer.items()) {
    if (key == "ok" || std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
    // Nested arrays and objects stay as one-line JSON, so each member fits one row.
    rows.push_back({key, value.is_array() || value.is_object() ? value.dump() : Text(value)});
  }
  PrintTable(out, {"NAME", "VALUE"}, rows);
}

// One row per element, with the columns in a fixed order; the phones list reuses this layout.
void PrintSessions(std::ostream& out, const json& sessions) {
  std::vector<std::vector<std::string>> rows;
  for (const json& s : sessions) {
    rows.push_back({Text(s["slot"]), Text(s["guid"]), Text(s["dataBase"]), Text(s["loginId"]),
                    Text(s["activeTime"]), Text(s["computerName"]), Text(s["computerAddr"]),
                    Text(s["loginUserName"]), Text(s["connectionId"])});
  }
  PrintTable(out,
             {"SLOT", "GUID", "DATABASE", "LOGINID", "ACTIVETIME", "COMPUTERNAME", "COMPUTERADDR",
              "LOGINUSERNAME", "CONNECTION"},
             rows);
}

void PrintStatus(std::ostream& out, const json& answer) {
  // ports and sqlServer are skipped here because each gets its own layout below.
  PrintPairs(out, answer, {"ports", "sqlServer"});
  const json& sql = answer["sqlServer"];
  // reachable must be a boolean, since get<bool> throws otherwise; RunQuorCtl reports that throw
  // as an error with exit code 1.
  out << "sqlServer  " << Text(sql["server"]) << " "
      << (sql["reachable"].get<bool>() ? "reachable" : "unreachable");
  if (sql.contains("error")) out << " (" << Text(sql["error"]) << ")";
  out << "\n\n";
  std::vector<std::vector<std::string>> rows;
  for (const json& port : answer["ports"]) {
    rows.push_back({Text(port["port"]), Text(port["listenAddress"]), Text(port["listening"]),
                    Text(port["connections"]), Text(port["refused"])});
  }
  PrintTable(out, {"PORT", "ADDRESS", "LISTENING", "CONNECTIONS", "REFUSED"}, rows);
}

// Chooses a layout by the first request word. Verbs without a case here, such as sync, sms and
// engine, fall to a plain NAME/VALUE listing.
void PrintAnswer(std::ostream& out, const std::string& verb, const json& answer) {
  if (verb == "status") {
    PrintStatus(out, answer);
  } else if (verb == "sessions") {
    PrintSessions(out, answer["sessions"]);
  } else if (verb == "phones") {
    PrintPairs(out, answer, {"phones"});
    out << '\n';
    PrintSessions(out, answer["phones"]);
  } else if (verb == "switches") {
    // The switches sit in a nested object, so its members, not the answer's, become the rows.
    PrintPairs(out, answer["switches"], {});
  } else if (verb == "reload") {
    for (const json& line : answer["lines"]) out << Text(line) << '\n';
  } else if (verb == "disconnect") {
    // Prints one sentence instead of a table; connectionClosed must be a boolean here.
    out << "session " << Text(answer["session"]["slot"]) << " ("
        << Text(answer["session"]["loginId"]) << "@" << Text(answer["session"]["computerAddr"])
        << ") disconnected" << (answer["connectionClosed"].get<bool>() ? ", connection closed" : "")
        << '\n';
  } else {
    PrintPairs(out, answer, {});
  }
}

}  // namespace

// For service X the file is X.ctl in whichever folder is chosen below.
std::filesystem::path QuorCtlSocketPath(const std::string& serviceName) {
  const std::string file = serviceName + ".ctl";
  // An empty QUOR_RUNTIME_DIR counts as unset.
  if (const char* dir = std::getenv("QUOR_RUNTIME_DIR"); dir && *dir) {
    return std::filesystem::path(dir) / file;
  }
  const std::filesystem::path installed = std::filesystem::path("/run/quor") / file;
  // An error while checking /run/quor counts as the socket being absent, so the lookup falls
  // through to RuntimeFolder.
  std::error_code ignored;
  if (std::filesystem::exists(installed, ignored)) return installed;
  return lock::RuntimeFolder() / file;
}

std::string AskControlSocket(const std::filesystem::path& socketPath, const std::string& request) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  // sun_path must hold the path and its terminating NUL, so a path of exactly sizeof(sun_path)
  // bytes is refused.
  if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw std::runtime_error(std::strerror(errno));
  // The errno text is taken before close, which could change errno.
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(socket);
    throw std::runtime_error("cannot reach " + path + ": " + reason);
  }
  const std::string line = request + "\n";
  std::string answer;
  // A server that refuses the peer answers and closes at once, perhaps before
  // the request is written: its answer is read all the same.
  (void)::send(socket, line.data(), line.size(), MSG_NOSIGNAL);
  char buffer[4096];
  // Reads until a newline arrives. EINTR retries; end of stream or any other error stops the loop.
  while (answer.find('\n') == std::string::npos) {
    const ssize_t got = ::recv(socket, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(socket);
  // The answer is one line, so any bytes after the first newline are discarded.
  const std::size_t end = answer.find('\n');
  // Without a newline, even partial text counts as no answer.
  if (end == std::string::npos) throw std::runtime_error("no answer from " + path);
  return answer.substr(0, end);
}

int RunQuorCtl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  std::string service = kDefaultService;
  std::string socketPath;
  bool asJson = false;
  std::vector<std::string> request;
  // --service and --socket take the next word. Given as the last word with no value, they fall to
  // the final else and become request words. --help ends parsing at once with exit 0, even after
  // other words.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--json") {
      asJson = true;
    } else if ((argument == "--service" || argument == "--socket") && i + 1 < arguments.size()) {
      (argument == "--service" ? service : socketPath) = arguments[++i];
    } else if (argument == "--help" || argument == "-h") {
      out << kUsage;
      return 0;
    } else {
      request.push_back(argument);
    }
  }
  // Exit code 2 marks a usage error, 1 a failed request and 0 success.
  if (request.empty()) {
    err << kUsage;
    return 2;
  }
  std::string line;
  // Words are joined with single spaces, so disconnect 3 is sent as the line "disconnect 3".
  for (const std::string& word : request) line += (line.empty() ? "" : " ") + word;
  try {
    const std::filesystem::path path =
        socketPath.empty() ? QuorCtlSocketPath(service) : std::filesystem::path(socketPath);
    const std::string answerText = AskControlSocket(path, line);
    // Text that is not JSON throws a parse error, which the catch below reports.
    const json answer = json::parse(answerText);
    // A missing "ok" counts as false, and without an "error" member the message is "refused".
    if (!answer.value("ok", false)) {
      err << "quorctl: " << answer.value("error", std::string("refused")) << '\n';
      // With --json the raw refusal also goes to standard output, after the message on the error
      // stream.
      if (asJson) out << answerText << '\n';
      return 1;
    }
    if (asJson) {
      out << answerText << '\n';
    } else {
      PrintAnswer(out, request[0], answer);
    }
    return 0;
  } catch (const std::exception& error) {
    // One handler covers socket, JSON and printing errors alike.
    err << "quorctl: " << error.what() << '\n';
    return 1;
  }
}

}  // namespace quor::tools
