/*
 * Runs the quorcall command line: options first, then commands joined by "then", all sent over one
 * SocketClient connection. RunQuorCall parses the line, checks that the host name resolves, opens
 * a Session and runs the commands in order. It stops at the first failure and maps the kind of
 * exception to an exit code. Session creates the module object on first use and keeps it, so a
 * records command after call ConnectDb works on the same object. Values print as text, dates as
 * calendar dates, and byte arrays that look like data packets as tables.
 */
#include "tools/QuorCall.h"

#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

#include "platform/com/SafeArray.h"
#include "tools/CallArguments.h"
#include "tools/PacketTable.h"
#include "transport/DataDispatch.h"
#include "transport/PortSettings.h"
#include "transport/SocketClient.h"
#include "transport/TransportError.h"

namespace quor::tools {
namespace {

using com::Variant;

constexpr const char* kDefaultProgId = "QuorServerAll.DataModuleServer";
constexpr com::DispId kGetRecordsDispId = 20000001;  // IAppServer::AS_GetRecords

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = transport::kDefaultPort;
  std::string progId = kDefaultProgId;
  // The same number of seconds bounds both the connect and each reply.
  int timeoutSeconds = 60;
};

// One command of a session: "call", "get", "records", "servers", "appservers".
struct Command {
  // The first word after the options or after "then"; words holds the rest, up to the next "then".
  std::string verb;
  std::vector<std::string> words;
};

// from_chars must consume the whole text: "12x" stops at x, "" is refused explicitly, and
// out-of-range values give an error code. Sign is kept ("-5" gives -5); callers check ranges.
int ParseNumber(const std::string& option, const std::string& text) {
  int value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || stop != text.data() + text.size()) {
    throw UsageError(option + " needs a number, not \"" + text + "\"");
  }
  return value;
}

// An OLE date (days since 1899-12-30; the fraction is the time of day, also
// before that day) as "YYYY-MM-DD" or "YYYY-MM-DD hh:mm:ss".
std::string OleDateText(double oleDate) {
  using namespace std::chrono;
  // Non-finite values, and values more than about 8200 years from the base day, print as plain
  // numbers; this also keeps the day count inside chrono's range.
  if (!std::isfinite(oleDate) || std::fabs(oleDate) > 3e6) return std::to_string(oleDate);
  const double whole = std::trunc(oleDate);
  // The fraction counts from midnight whichever way the date runs. For example, -1.25 gives whole
  // -1 (the day before the base day) and |-0.25| * 86400 = 21600 s, printed as 06:00:00.
  const auto seconds = static_cast<long long>(std::llround(std::fabs(oleDate - whole) * 86400.0));
  const sys_days day = sys_days(year(1899) / December / 30) + days(static_cast<long long>(whole));
  const year_month_day date(day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  std::string result = text;
  // A fraction that rounds to a whole day gives 86400 s, and the date prints alone instead of
  // showing 24:00:00.
  if (seconds % 86400 != 0) {
    std::snprintf(text, sizeof text, " %02lld:%02lld:%02lld", seconds / 3600 % 24,
                  seconds / 60 % 60, seconds % 60);
    result += text;
  }
  return result;
}

std::string ValueText(const Variant& value) {
  // Deref follows a by-reference value to the value it refers to, so out-arguments print their
  // contents.
  const Variant& held = value.Deref();
  if (held.Type() == com::VT_BSTR) return held.GetString();
  if (held.Type() == com::VT_DATE) return "VT_DATE " + OleDateText(held.GetDate());
  return held.DebugString();
}

// The Windows name of a failure code, for the codes this protocol uses.
std::string HResultText(com::HResult code) {
  static const std::pair<com::HResult, const char*> kNames[] = {
      {com::E_UNEXPECTED, "E_UNEXPECTED"},
      {com::E_NOTIMPL, "E_NOTIMPL"},
      {com::E_NOINTERFACE, "E_NOINTERFACE"},
      {com::E_POINTER, "E_POINTER"},
      {com::E_FAIL, "E_FAIL"},
      {com::E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {com::E_INVALIDARG, "E_INVALIDARG"},
      {com::DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE"},
      {com::DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
      {com::DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND"},
      {com::DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {com::DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"},
      {com::DISP_E_NONAMEDARGS, "DISP_E_NONAMEDARGS"},
      {com::DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
      {com::DISP_E_EXCEPTION, "DISP_E_EXCEPTION"},
      {com::DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
      {com::DISP_E_BADINDEX, "DISP_E_BADINDEX"},
      {com::DISP_E_ARRAYISLOCKED, "DISP_E_ARRAYISLOCKED"},
      {com::DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
      {com::DISP_E_PARAMNOTOPTIONAL, "DISP_E_PARAMNOTOPTIONAL"},
      {com::CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {com::REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
  };
  // The formatted code always comes first; a name is appended only for codes in the table.
  std::string text = com::FormatHResult(code);
  for (const auto& [known, name] : kNames) {
    if (known == code) return text + " " + name;
  }
  return text;
}

// A host name that does not resolve is no refused connection; say which.
std::optional<std::string> UnresolvedHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // No service is named, so only the host is looked up; numeric addresses resolve too.
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status == 0) {
    ::freeaddrinfo(found);
    return std::nullopt;
  }
  return std::string(::gai_strerror(status));
}

bool IsDataPacket(const Variant& value) {
  const Variant& held = value.Deref();
  // Only a byte array whose bytes pass LooksLikeDataPacket counts; other arrays print through
  // ValueText.
  return held.Type() == (com::VT_ARRAY | com::VT_UI1) &&
         LooksLikeDataPacket(held.GetArray().Bytes());
}

void PrintValue(const std::string& label, const Variant& value, std::ostream& out) {
  if (IsDataPacket(value)) {
    out << label << ": data packet\n";
    PrintTable(ReadPacketTable(value.Deref().GetArray().Bytes()), out);
    return;
  }
  out << label << ": " << ValueText(value) << '\n';
}

void PrintList(const Variant& list, std::ostream& out) {
  if (!list.IsArray()) {
    // A null value prints nothing, and any other non-array prints one line.
    if (!list.IsNull()) out << ValueText(list) << '\n';
    return;
  }
  const com::SafeArray& array = list.GetArray();
  std::vector<std::int32_t> index = array.FirstIndex();
  // The empty check comes before the loop because do-while would call Get once even with no
  // elements.
  if (array.ElementCount() == 0) return;
  do {
    out << ValueText(array.Get(index)) << '\n';
  } while (array.NextIndex(index));
}

class Session {
 public:
  // options is held by reference and must outlive the session. The constructor connects at once,
  // and a failure propagates to the caller.
  Session(const Options& options, std::ostream& out) : options_(options), out_(out) {
    transport::SocketClientOptions clientOptions;
    clientOptions.replyTimeout = std::chrono::seconds(options.timeoutSeconds);
    clientOptions.connectTimeout = std::chrono::seconds(options.timeoutSeconds);
    client_ = std::make_unique<transport::SocketClient>(options.host, options.port, clientOptions);
  }

  void Run(const Command& command) {
    if (command.verb == "servers" || command.verb == "appservers") {
      if (!command.words.empty()) throw UsageError(command.verb + " takes no arguments");
      PrintList(command.verb == "servers" ? client_->Interpreter().RemoteListServers()
                                          : client_->Interpreter().RemoteListAppServers(),
                out_);
    } else if (command.verb == "call" || command.verb == "get") {
      Call(command);
    } else if (command.verb == "records") {
      Records(command);
    } else {
      throw UsageError("unknown command \"" + command.verb + "\"");
    }
  }

 private:
  const com::DispatchPtr& Module() {
    // The object is created once per session from progId and reused, so state set by one command
    // carries into the next.
    if (!module_) module_ = client_->CreateObject(options_.progId);
    return module_;
  }

  void Call(const Command& command) {
    // words[0] names the member; the remaining words are parsed in order as arguments.
    if (command.words.empty()) throw UsageError(command.verb + " needs a member name");
    std::vector<Variant> args;
    for (std::size_t i = 1; i < command.words.size(); ++i) {
      args.push_back(ParseArgument(command.words[i]));
    }
    const Variant result =
        client_->Call(Module(), command.words[0], args,
                      command.verb == "get" ? com::DISPATCH_PROPERTYGET : com::DISPATCH_METHOD);
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Only arguments that ParseArgument made by-reference are printed, numbered from 1 in
      // command-line order and before the result.
      if (args[i].IsByRef()) PrintValue("out " + std::to_string(i + 1), args[i], out_);
    }
    PrintValue("result", result, out_);
  }

  void Records(const Command& command) {
    if (command.words.empty()) throw UsageError("records needs a provider name");
    // Count stays -1 and options stays 1 unless --count or --options is given.
    std::int32_t count = -1;
    std::int32_t packetOptions = 1;  // with metadata, as a client's first fetch
    std::string commandText;
    for (std::size_t i = 1; i < command.words.size(); ++i) {
      const std::string& word = command.words[i];
      // Every option takes the next word as its value, so a trailing option with no value is a
      // usage error.
      if (i + 1 >= command.words.size()) throw UsageError(word + " needs a value");
      const std::string& value = command.words[++i];
      if (word == "--count") {
        count = ParseNumber(word, value);
      } else if (word == "--options") {
        packetOptions = ParseNumber(word, value);
      } else if (word == "--command") {
        commandText = value;
      } else {
        throw UsageError("unknown records option \"" + word + "\"");
      }
    }
    // RecsOut goes out as a VT_I4 reference to this shared value.
    auto recordsOut = std::make_shared<Variant>(Variant::I4(0));
    // Declared order: ProviderName, Count, out RecsOut, Options, CommandText,
    // in/out Params, in/out OwnerData; sent last first.
    com::DispParams params({Variant::ByRef(std::make_shared<Variant>()),
                            Variant::ByRef(std::make_shared<Variant>()),
                            Variant::String(commandText), Variant::I4(packetOptions),
                            Variant::ByRef(recordsOut, com::VT_I4), Variant::I4(count),
                            Variant::String(command.words[0])});
    // A module that is not a TDataDispatch makes dynamic_cast throw std::bad_cast, which
    // RunQuorCall reports as a failed call.
    const auto& proxy = dynamic_cast<transport::TDataDispatch&>(*Module());
    Variant packet;
    com::ExcepInfo excepInfo;
    const com::HResult status = client_->Interpreter().RemoteInvoke(
        proxy.Index(), kGetRecordsDispId, com::DISPATCH_METHOD, params, &packet, &excepInfo);
    // DISP_E_EXCEPTION carries the server's own code and text in excepInfo, so that code is
    // reported instead.
    if (status == com::DISP_E_EXCEPTION)
      throw com::HResultError(excepInfo.scode, excepInfo.description);
    if (com::Failed(status)) throw com::HResultError(status);
    // A reply that is no data packet still prints, as a single result line.
    if (!IsDataPacket(packet)) {
      out_ << "result: " << ValueText(packet) << '\n';
      return;
    }
    PrintTable(ReadPacketTable(packet.GetArray().Bytes()), out_);
  }

  const Options& options_;
  std::ostream& out_;
  std::unique_ptr<transport::SocketClient> client_;
  com::DispatchPtr module_;
};

// Options first, then commands separated by the word "then".
std::vector<Command> ParseCommandLine(const std::vector<std::string>& arguments, Options& options,
                                      bool& help) {
  // i is shared by both loops, so commands start at the first word that does not begin with "--".
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--help" || word == "-h") {
      help = true;
      return {};
    }
    // rfind with position 0 is a prefix test.
    if (word.rfind("--", 0) != 0) break;
    // Every option but --help takes a value from the next word.
    if (i + 1 >= arguments.size()) throw UsageError(word + " needs a value");
    const std::string& value = arguments[++i];
    if (word == "--host") {
      options.host = value;
    } else if (word == "--port") {
      const int port = ParseNumber(word, value);
      if (port < 1 || port > 65535) throw UsageError("--port must be 1..65535");
      options.port = static_cast<std::uint16_t>(port);
    } else if (word == "--progid") {
      options.progId = value;
    } else if (word == "--timeout") {
      options.timeoutSeconds = ParseNumber(word, value);
      if (options.timeoutSeconds < 1) throw UsageError("--timeout must be at least 1");
    } else {
      throw UsageError("unknown option \"" + word + "\"");
    }
  }
  std::vector<Command> commands;
  for (; i < arguments.size(); ++i) {
    if (arguments[i] == "then") {
      // A leading "then" or two in a row fail here, because the last command has no verb yet;
      // "servers then then x" stops at the second "then".
      if (commands.empty() || commands.back().verb.empty())
        throw UsageError("\"then\" without a command before it");
      commands.push_back({});
      continue;
    }
    // The first word after the options opens the first command.
    if (commands.empty()) commands.push_back({});
    Command& command = commands.back();
    if (command.verb.empty()) {
      command.verb = arguments[i];
    } else {
      command.words.push_back(arguments[i]);
    }
  }
  // A trailing "then" leaves an empty last command, and a line of options only leaves none; both
  // count as no command.
  if (commands.empty() || commands.back().verb.empty()) throw UsageError("no command given");
  return commands;
}

}  // namespace

std::string QuorCallUsage() {
  return std::string(
             "Usage: quorcall [OPTIONS] COMMAND [ARGS...] [then COMMAND [ARGS...]]...\n"
             "\n"
             "Speaks the desktop clients' protocol (TCP 211) to a Quor server. All commands\n"
             "of one run share one connection and one module, as a client's calls do.\n"
             "\n"
             "Options:\n"
             "  --host HOST       server name or address (default 127.0.0.1)\n"
             "  --port PORT       server port (default 211)\n"
             "  --progid NAME     class to create (default QuorServerAll.DataModuleServer)\n"
             "  --timeout SEC     longest wait for a connection or a reply (default 60)\n"
             "  -h, --help        print this text\n"
             "\n"
             "Commands:\n"
             "  call MEMBER [ARG...]   call a method of the module, print out-arguments and "
             "result\n"
             "  get MEMBER [ARG...]    read a property of the module\n"
             "  records PROVIDER [--count N] [--options N] [--command TEXT]\n"
             "                         fetch a provider's rows (AS_GetRecords) and print a table\n"
             "  servers                list the classes the server offers (get server list)\n"
             "  appservers             list the application servers\n"
             "\n") +
         ArgumentSyntaxHelp() +
         "\n"
         "Examples:\n"
         "  quorcall --host srv servers\n"
         "  quorcall --host srv call ConnectDb s:BZ out:i then call GetServerDate out:t\n"
         "  quorcall --host srv call ConnectDb s:BZ out:i then call ChangeDataBase s:QuorData01 "
         "\\\n"
         "           out:i s: then records QueryProvider --command PROCEDURE\n"
         "\n"
         "Dates print as dates, failure codes with their names.\n"
         "Exit status: 0 done, 1 a call failed, 2 bad command line, 3 no connection\n"
         "(also a host name that does not resolve).\n";
}

// Exit codes: kUsageError for parse or command errors, kNoConnection for lookup or connect
// failures, kCallFailed for anything a command throws, and kCallOk otherwise.
int RunQuorCall(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  Options options;
  std::vector<Command> commands;
  try {
    bool help = false;
    commands = ParseCommandLine(arguments, options, help);
    if (help) {
      out << QuorCallUsage();
      return kCallOk;
    }
  } catch (const UsageError& error) {
    err << "quorcall: " << error.what() << "\nTry quorcall --help.\n";
    return kUsageError;
  }
  // Checked before connecting so that an unknown name gets its own message rather than a connect
  // error; both return kNoConnection.
  if (const std::optional<std::string> reason = UnresolvedHost(options.host)) {
    err << "quorcall: cannot resolve the host name \"" << options.host << "\": " << *reason << '\n';
    return kNoConnection;
  }
  std::unique_ptr<Session> session;
  try {
    // The Session constructor connects, so a std::system_error here means the server could not be
    // reached.
    session = std::make_unique<Session>(options, out);
  } catch (const std::system_error& error) {
    err << "quorcall: cannot reach " << options.host << ":" << options.port << ": "
        << error.code().message() << '\n';
    return kNoConnection;
  }
  // Commands run in order on one session; the first failure ends the run, and later commands do
  // not run.
  for (const Command& command : commands) {
    try {
      session->Run(command);
    } catch (const UsageError& error) {
      err << "quorcall: " << error.what() << "\nTry quorcall --help.\n";
      return kUsageError;
    } catch (const com::HResultError& error) {
      err << "quorcall: " << command.verb << " failed: " << HResultText(error.Code()) << " "
          << error.what() << '\n';
      return kCallFailed;
    } catch (const std::exception& error) {
      err << "quorcall: " << command.verb << " failed: " << error.what() << '\n';
      return kCallFailed;
    }
  }
  return kCallOk;
}

}  // namespace quor::tools
