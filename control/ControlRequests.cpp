/*
 * Turns one request line into one JSON answer. Answer splits the line into blank-separated words
 * and picks a handler by the first word together with the word count; any exception becomes an
 * {"ok":false} answer. The handlers read the live objects in ControlSources and the global
 * online-session table. A source may be null, and its handler then fails or reports null, false or
 * empty fields. Switches go through a fixed table of settings keys with getters and setters, and
 * SetSwitch prefers the console window's menu action of the same key. MetricsText renders the same
 * sources, plus process memory, descriptors and uptime, as Prometheus gauges.
 */
#include "control/ControlRequests.h"

#include <QAction>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ConnectionRecipe.h"
#include "ServerPublic/ConsoleSwitches.h"
#include "ServerPublic/OnlineSessionTable.h"
#include "ServerPublic/ServerGlobals.h"
#include "ServerPublic/ServerVersion.h"
#include "console/MainForm.h"
#include "console/PrivateEngine.h"
#include "mobile/uDataLocalServer.h"
#include "platform/log/Log.h"
#include "platform/metrics/Metrics.h"
#include "platform/sql/Connection.h"
#include "sms/SMSService.h"
#include "sync/uDataSynchroServer.h"
#include "transport/SocketPortList.h"

namespace quor::control {
namespace {

using nlohmann::json;

json Failure(const std::string& text) {
  return json{{"ok", false}, {"error", text}};
}

json Success() {
  return json{{"ok", true}};
}

// Any run of whitespace separates words, so "  disconnect\t3 " gives "disconnect" and "3", and a
// blank line gives no words at all.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Ties a settings key to its global getter and setter; SetSwitch looks for the console action
// named "mi" plus the key, and writes the key to the settings when there is none.
struct SwitchEntry {
  const char* key;
  bool (*get)();
  void (*set)(bool);
};

const SwitchEntry kSwitches[] = {
    {"UserLoginIdentic", UserLoginIdentic, SetUserLoginIdentic},
    {"UseClientAutoUpdate", UseClientAutoUpdate, SetUseClientAutoUpdate},
    {"UseClientAutoSynchro", UseClientAutoSynchro, SetUseClientAutoSynchro},
    {"UseMobileDataBase", UseMobileDataBase, SetUseMobileDataBase},
    {"UsePhoneToDataBase", UsePhoneToDataBase, SetUsePhoneToDataBase},
};

// Exact, case-sensitive match on the key; nullptr when no entry has the name.
const SwitchEntry* FindSwitch(const std::string& name) {
  for (const SwitchEntry& entry : kSwitches) {
    if (name == entry.key) return &entry;
  }
  return nullptr;
}

// Only these eight spellings are taken; anything else, such as "ON" or "yes", gives nullopt and
// SetSwitch refuses the request.
std::optional<bool> SwitchValue(const std::string& text) {
  if (text == "on" || text == "1" || text == "true" || text == "True") return true;
  if (text == "off" || text == "0" || text == "false" || text == "False") return false;
  return std::nullopt;
}

// Whole seconds since the clock's epoch; a default time point gives 0, which Sync and Sms read as
// never.
std::int64_t EpochSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// A session counts as a phone when its guid begins with "Android_"; rfind from position 0 tests
// only that prefix.
bool IsPhone(const OnlineSession& session) {
  return session.guid.rfind("Android_", 0) == 0;
}

// The same object serves Sessions, Phones and the Disconnect answer, and the status page reads
// these keys by name.
json SessionJson(const OnlineSession& session) {
  return json{{"slot", session.slot},
              {"guid", session.guid},
              {"dataBase", session.dataBase},
              {"loginId", session.loginId},
              {"activeTime", ActiveTimeText(session)},
              {"computerName", session.computerName},
              {"computerAddr", session.computerAddr},
              {"loginUserName", session.loginUserName},
              {"connectionId", session.connectionId},
              {"phone", IsPhone(session)}};
}

// A login to master with a short timeout: what a client's first call needs.
json SqlServerState() {
  // The login depends on MsdeSwitch; either way the answer names the server it tried.
  const SqlLogin login =
      MsdeSwitch() ? MsdeLogin() : ConfiguredLogin("127.0.0.1", /*honourUserMode=*/true);
  json state{{"server", login.server}};
  try {
    // Opening master is the whole test; any exception becomes reachable false plus its text, so
    // Status still answers when SQL is down.
    sql::Connection connection(ConnectionRecipe(login, "master", 2));
    connection.Open();
    state["reachable"] = true;
  } catch (const std::exception& error) {
    state["reachable"] = false;
    state["error"] = error.what();
  }
  return state;
}

std::size_t ResidentBytes() {
  // The second field of statm is the resident page count; if the file cannot be read, both fields
  // stay 0 and so does the result. For example, 5000 pages of 4096 bytes give 20480000.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t OpenDescriptors() {
  std::error_code error;
  std::size_t count = 0;
  // Counts the entries of the process's own descriptor folder; an error stops the count at what
  // was read so far, which is 0 if the folder cannot be opened.
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  // The listing's own descriptor was open while it was read.
  return count > 0 ? count - 1 : 0;
}

}  // namespace

const std::vector<std::string>& SwitchNames() {
  // Built once, on first use, from kSwitches, so the names keep the table's order.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const SwitchEntry& entry : kSwitches) list.emplace_back(entry.key);
    return list;
  }();
  return names;
}

ControlRequests::ControlRequests(ControlSources sources) : sources_(std::move(sources)) {}

// Verb and word count must both match, so "status now" or "sync go" is answered as not understood
// rather than run in part.
std::string ControlRequests::Answer(const std::string& line) {
  const std::vector<std::string> words = Words(line);
  json answer;
  try {
    const std::string verb = words.empty() ? "" : words[0];
    const std::size_t count = words.size();
    if (verb == "status" && count == 1) {
      answer = Status();
    } else if (verb == "sessions" && count == 1) {
      answer = Sessions();
    } else if (verb == "disconnect" && count == 2) {
      answer = Disconnect(words[1]);
    } else if (verb == "switches" && count == 1) {
      answer = Switches();
    } else if (verb == "switches" && count == 3) {
      answer = SetSwitch(words[1], words[2]);
    } else if (verb == "phones" && count == 1) {
      answer = Phones();
    } else if (verb == "sync" && (count == 1 || (count == 2 && words[1] == "run"))) {
      answer = Sync(count == 2);
    } else if (verb == "sms" && (count == 1 || (count == 2 && words[1] == "restart"))) {
      answer = Sms(count == 2);
    } else if (verb == "engine" && count == 1) {
      answer = Engine();
    } else if (verb == "reload" && count == 1) {
      answer = Reload();
    } else {
      answer = Failure("request not understood: " + line);
    }
  } catch (const std::exception& error) {
    answer = Failure(error.what());
  }
  // Texts from clients and settings may hold bytes that are no UTF-8.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

json ControlRequests::Status() {
  json answer = Success();
  answer["version"] = kServerVersion;
  answer["edition"] = Startup().startupVocation;
  answer["product"] = ProductTitle();
  answer["service"] = ServiceName();
  answer["pid"] = ::getpid();
  // started defaults to when ControlSources was made, on the steady clock, so changes to the wall
  // clock do not move the uptime.
  answer["uptimeSeconds"] = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::steady_clock::now() - sources_.started)
                                .count();
  json ports = json::array();
  if (sources_.ports) {
    // One entry per dispatcher with its counters, and one client row per connection whose "since"
    // is the connection's last activity in epoch seconds.
    for (const auto& port : sources_.ports->Dispatchers()) {
      json clients = json::array();
      for (const transport::ConnectionRow& row : port->Connections()) {
        clients.push_back({{"connectionId", row.connectionId},
                           {"remoteAddress", row.remoteAddress},
                           {"since", EpochSeconds(row.lastActivity)}});
      }
      ports.push_back({{"port", port->ListeningPort()},
                       {"listenAddress", port->ListenAddress()},
                       {"listening", port->Active()},
                       {"connections", port->ConnectionCount()},
                       {"refused", port->RefusedCount()},
                       {"clients", clients}});
    }
  }
  answer["ports"] = ports;
  // A count only; Sessions gives the rows.
  answer["onlineSessions"] = OnlineSessions().Snapshot().size();
  // null rather than a number when the phone listener is missing or not active.
  answer["phonePort"] =
      sources_.phones && sources_.phones->Active() ? json(sources_.phones->Port()) : json(nullptr);
  answer["sqlServer"] = SqlServerState();
  return answer;
}

json ControlRequests::Sessions() {
  json list = json::array();
  for (const OnlineSession& session : OnlineSessions().Snapshot()) {
    list.push_back(SessionJson(session));
  }
  json answer = Success();
  answer["sessions"] = list;
  return answer;
}

// The session leaves the online table, and the connection it logged in on
// ends, as the transport window's disconnect ends it.
json ControlRequests::Disconnect(const std::string& slotText) {
  // errno is reset and the end pointer must reach the terminator: "3" selects slot 3, while "",
  // "3x" or an out-of-range number is refused.
  char* end = nullptr;
  errno = 0;
  const unsigned long slot = std::strtoul(slotText.c_str(), &end, 10);
  if (slotText.empty() || *end != '\0' || errno != 0) {
    return Failure("a session is named by its slot number: " + slotText);
  }
  // The loop walks a snapshot, so removing from the table does not disturb it; the first session
  // in the slot is taken and the function returns at once.
  for (const OnlineSession& session : OnlineSessions().Snapshot()) {
    if (session.slot != slot) continue;
    OnlineSessions().RemoveSession(session.guid, session.computerName, session.computerAddr);
    bool closed = false;
    // A connection id of 0 means there is no transport connection; otherwise the dispatchers are
    // tried in order until one owns and closes it.
    if (session.connectionId != 0 && sources_.ports) {
      for (const auto& port : sources_.ports->Dispatchers()) {
        if (port->Disconnect(session.connectionId)) {
          closed = true;
          break;
        }
      }
    }
    log::Notice("control", "session " + std::to_string(slot) + " (" + session.loginId + "@" +
                               session.computerAddr + ") disconnected by the operator");
    json answer = Success();
    answer["session"] = SessionJson(session);
    answer["connectionClosed"] = closed;
    return answer;
  }
  return Failure("no session in slot " + slotText);
}

json ControlRequests::Switches() {
  json values = json::object();
  for (const SwitchEntry& entry : kSwitches) values[entry.key] = entry.get();
  json answer = Success();
  answer["switches"] = values;
  return answer;
}

json ControlRequests::SetSwitch(const std::string& name, const std::string& value) {
  const SwitchEntry* entry = FindSwitch(name);
  if (!entry) return Failure("no switch named " + name);
  const std::optional<bool> wanted = SwitchValue(value);
  if (!wanted) return Failure("a switch is on or off: " + value);
  // When the switch already holds the wanted value nothing is changed, but the read-back and the
  // log line below still run.
  if (entry->get() != *wanted) {
    QAction* item = sources_.console
                        ? sources_.console->findChild<QAction*>(QString("mi") + entry->key)
                        : nullptr;
    // With no console, or no matching menu action, the setting is written and the global is set
    // directly.
    if (item) {
      // A trigger flips the item; starting from the other state makes it
      // report the wanted one, whatever the item showed before.
      item->setChecked(!*wanted);
      item->trigger();
    } else {
      WriteConfig(entry->key, *wanted ? "True" : "False");
      entry->set(*wanted);
    }
  }
  // Read back because the menu action's handler may leave the value unchanged: asking "on" for a
  // switch that stays off gives "stayed off".
  if (entry->get() != *wanted) {
    return Failure(std::string("the switch ") + entry->key + " stayed " + (*wanted ? "off" : "on") +
                   " (see the log)");
  }
  log::Notice("control", std::string("switch ") + entry->key + " set " + (*wanted ? "on" : "off") +
                             " by the operator");
  // The answer is the whole switch list after the change.
  return Switches();
}

json ControlRequests::Phones() {
  json list = json::array();
  for (const OnlineSession& session : OnlineSessions().Snapshot()) {
    if (IsPhone(session)) list.push_back(SessionJson(session));
  }
  json answer = Success();
  const bool active = sources_.phones && sources_.phones->Active();
  answer["listening"] = active;
  answer["port"] = active ? json(sources_.phones->Port()) : json(nullptr);
  // Without a phone source these read as an empty name and false rather than failing.
  answer["mobileDataBase"] = sources_.phones ? sources_.phones->MobileDatabaseName() : "";
  answer["mobileDataBaseConnected"] =
      sources_.phones ? sources_.phones->MobileDatabaseConnected() : false;
  answer["phones"] = list;
  return answer;
}

json ControlRequests::Sync(bool run) {
  sync::TDataSynchroServer* synchro = sources_.synchro;
  if (!synchro) return Failure("the synchroniser is not running");
  json answer = Success();
  if (run) {
    // Returns false while a manual pass is still going; the callback logs each text it is handed.
    const bool started = synchro->StartManualRun([](std::vector<std::string> texts) {
      for (const std::string& text : texts) log::Notice("control", "sync run: " + text);
    });
    if (!started) return Failure("a manual pass is still running");
    answer["started"] = true;
    return answer;
  }
  answer["timerEnabled"] = synchro->TimerEnabled();
  answer["intervalSeconds"] =
      std::chrono::duration_cast<std::chrono::seconds>(synchro->TimerInterval()).count();
  answer["clientSynchronises"] = synchro->ClientSynchronises();
  answer["serverSynchronises"] = synchro->ServerSynchronises();
  answer["passRunning"] = synchro->PassRunning();
  answer["accountSets"] = synchro->AccountSetUnionQuery();
  const sync::TDataSynchroServer::PassRecord last = synchro->LastPass();
  // A finished time of zero since the epoch means no pass has finished yet, so lastPass is null.
  if (last.finished.time_since_epoch().count() == 0) {
    answer["lastPass"] = nullptr;
  } else {
    answer["lastPass"] = {{"finished", EpochSeconds(last.finished)},
                          {"manual", last.manual},
                          {"accountSetsRead", last.accountSetsRead}};
  }
  return answer;
}

json ControlRequests::Sms(bool restart) {
  sms::TSMSService* service = sources_.sms;
  if (!service) return Failure("the SMS service is not running");
  json answer = Success();
  // The Restart result is reported first, and the state below is read after the restart.
  if (restart) answer["restarted"] = service->Restart();
  const sms::SmsSettings settings = service->Settings();
  answer["modemActive"] = service->Modem().Active();
  const sms::TSMSComm::SendRecord last = service->Modem().LastSend();
  // A send time of zero means nothing has been sent yet, given as null.
  answer["lastSend"] =
      last.when.time_since_epoch().count() == 0
          ? json(nullptr)
          : json{{"time", EpochSeconds(last.when)}, {"sent", last.sent}, {"number", last.number}};
  answer["port"] = settings.port;
  answer["rate"] = settings.rate;
  answer["autoStart"] = settings.autoStart;
  answer["dataBase"] = settings.database;
  return answer;
}

json ControlRequests::Engine() {
  json answer = Success();
  answer["privateEngineMode"] = PrivateEngineMode();
  answer["available"] = sources_.engine != nullptr;
  const bool running = sources_.engine && sources_.engine->Running();
  answer["running"] = running;
  // The pid is given only while the engine runs; it is null otherwise, including when there is no
  // engine source.
  answer["pid"] = running ? json(sources_.engine->Pid()) : json(nullptr);
  return answer;
}

json ControlRequests::Reload() {
  // reload is an optional callback; the lines it returns go out as a JSON array.
  if (!sources_.reload) return Failure("reload is not offered by this server");
  json answer = Success();
  answer["lines"] = sources_.reload();
  return answer;
}

std::string ControlRequests::MetricsText() {
  // Starts from the process-wide metric text and appends gauges read at this moment.
  std::string text = metrics::RenderText();
  const std::vector<OnlineSession> sessions = OnlineSessions().Snapshot();
  std::size_t phones = 0;
  for (const OnlineSession& session : sessions) phones += IsPhone(session) ? 1 : 0;
  text += metrics::GaugeText("quor_online_sessions", "Entries in the online table.", "",
                             static_cast<double>(sessions.size()));
  text += metrics::GaugeText("quor_phones_online", "Phones in the online table.", "",
                             static_cast<double>(phones));
  if (sources_.ports) {
    // quor_connections has one sample per port: the first goes through GaugeText, which carries
    // the help text, and the rest through GaugeSample, so the help text appears once.
    bool first = true;
    for (const auto& port : sources_.ports->Dispatchers()) {
      const std::string label = metrics::Label("port", std::to_string(port->ListeningPort()));
      const double count = static_cast<double>(port->ConnectionCount());
      text += first ? metrics::GaugeText("quor_connections", "Client connections served, by port.",
                                         label, count)
                    : metrics::GaugeSample("quor_connections", label, count);
      first = false;
    }
  }
  text += metrics::GaugeText("quor_phone_listener_up", "1 while the phone port listens.", "",
                             sources_.phones && sources_.phones->Active() ? 1 : 0);
  text += metrics::GaugeText("quor_sms_modem_up", "1 while the modem is open and answering.", "",
                             sources_.sms && sources_.sms->Modem().Active() ? 1 : 0);
  text += metrics::GaugeText("quor_cloud_pass_running", "1 while a cloud pass runs.", "",
                             sources_.synchro && sources_.synchro->PassRunning() ? 1 : 0);
  text += metrics::GaugeText("quor_process_resident_memory_bytes", "Resident memory of the server.",
                             "", static_cast<double>(ResidentBytes()));
  text += metrics::GaugeText("quor_process_open_fds", "Open file descriptors of the server.", "",
                             static_cast<double>(OpenDescriptors()));
  // Keeps fractions of a second, unlike Status's whole-second uptime.
  text += metrics::GaugeText(
      "quor_uptime_seconds", "Seconds since the server started.", "",
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sources_.started).count());
  return text;
}

}  // namespace quor::control
