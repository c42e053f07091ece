/*
 * TSMSService connects a TSMSComm modem to a message store and an account-set database connection.
 * Received texts without the configured prefix are stored and reported through OnNewMessage.
 * Prefixed texts are split into commands whose SQL templates run against the account set, and the
 * joined answer is sent back to the sender. A watcher thread reopens the modem after OnModemLost,
 * and a start timer thread opens it after a delay when autoStart is set. settingsMutex_ guards
 * settings_ and accountSetMutex_ guards the connection, while ModemGateway exposes the modem to
 * remote callers.
 */
#include "sms/SMSService.h"

#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ConnectionRecipe.h"
#include "platform/sql/Statement.h"
#include "platform/text/AsciiText.h"
#include "sms/BatchSend.h"
#include "sms/SmsCommands.h"
#include "sms/SmsLog.h"

namespace quor::sms {
namespace {

// The value paired with the parameter whenever a command produces no row, no name or an error.
constexpr const char* kNoData = "无数据";

}  // namespace

// Each call is forwarded to the service's modem; batches go through SendBatch with the service's
// timings.
class TSMSService::ModemGateway : public remote::SmsGateway {
 public:
  explicit ModemGateway(TSMSService& service) : service_(service) {}
  bool Active() override { return service_.modem_.Active(); }
  bool SendMessage(const std::string& phone, const std::string& text) override {
    return service_.modem_.SendSMS(phone, text);
  }
  bool ListMessages(int selector, std::string& reply) override {
    return service_.modem_.ListSMS(selector, reply);
  }
  bool DeleteMessage(int index) override { return service_.modem_.DeleteSMS(index); }
  std::vector<bool> SendBatch(const std::vector<std::string>& phones,
                              const std::string& text) override {
    return sms::SendBatch(service_.modem_, phones, text, service_.timings_);
  }

 private:
  TSMSService& service_;
};

// Each setting is read from configuration with its own fallback; sendAttempts comes from the key
// SMS_SendSpeed.
SmsSettings ReadSmsSettings() {
  SmsSettings settings;
  settings.port = ReadConfig("SMS_Port", "COM1");
  settings.rate = ReadConfigInt("SMS_Rate", "9600", 9600);
  settings.sendAttempts = ReadConfigInt("SMS_SendSpeed", "1", 1);
  settings.prefix = ReadConfig("SMS_EXC_Marker", "#");
  settings.autoStart = IsTrue(ReadConfig("SMS_AutoStart", "False"));
  settings.database = ReadConfig("SMS_DataBase", "");
  settings.maxParts = ReadConfigInt("SMS_MaxParts", "10", 10);
  return settings;
}

// The watcher thread starts at once but sleeps until modemLost_ is set, so it costs nothing while
// the modem works.
TSMSService::TSMSService(const std::filesystem::path& databaseFile) : store_(databaseFile) {
  gateway_ = std::make_shared<ModemGateway>(*this);
  modem_.SetMaxParts(settings_.maxParts);
  modem_.OnReceiveSMS = [this](const TSMSItem& item) { return HandleReceivedSMS(item); };
  // The header says this runs when the worker ends on its own; the flag is set under watchMutex_
  // before notifying so WatchForReturn cannot miss it.
  modem_.OnModemLost = [this] {
    LogSms("the modem on " + Settings().port + " went away; it is opened again when it returns");
    {
      std::lock_guard<std::mutex> lock(watchMutex_);
      modemLost_ = true;
    }
    watchChanged_.notify_all();
  };
  watcher_ = std::thread([this] { WatchForReturn(); });
}

// The watcher and the start timer are joined first so that neither can open the modem again after
// CloseModem.
TSMSService::~TSMSService() {
  StopWatching();
  StopStartTimer();
  modem_.CloseModem();
}

// Example with reopenPoll of 5 s: the device returns 12 s after the loss, the attempts at 5 s and
// 10 s fail, and the attempt at 15 s succeeds.
void TSMSService::WatchForReturn() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  while (true) {
    watchChanged_.wait(lock, [&] { return watchEnds_ || modemLost_; });
    if (watchEnds_) return;
    // True when the wait ended because Restart or ApplyPortSettings cleared modemLost_, or
    // watching ended; the loop then re-checks rather than opening.
    if (watchChanged_.wait_for(lock, timings_.reopenPoll,
                               [&] { return watchEnds_ || !modemLost_; })) {
      continue;
    }
    // OpenModem can block for seconds, so watchMutex_ is released to keep OnModemLost and
    // StopWatching from stalling.
    lock.unlock();
    bool back = false;
    try {
      back = modem_.OpenModem();
    } catch (const std::exception&) {
      // The device is not there yet.
    }
    lock.lock();
    // After a failed attempt modemLost_ stays true, so the loop waits another reopenPoll and tries
    // again.
    if (back) {
      modemLost_ = false;
      NoteSms("the modem on " + Settings().port + " is back and open again");
    }
  }
}

void TSMSService::StopWatching() {
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchEnds_ = true;
  }
  watchChanged_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

std::shared_ptr<remote::SmsGateway> TSMSService::Gateway() {
  return gateway_;
}

void TSMSService::SetTimings(const ModemTimings& timings) {
  timings_ = timings;
  modem_.SetTimings(timings);
}

void TSMSService::SetAccountSetConnection(const sql::ConnectionSettings& settings) {
  std::lock_guard<std::mutex> lock(accountSetMutex_);
  accountSetSettings_ = settings;
  // Dropping the connection makes the next ConnectAccountSet build one from these settings.
  accountSet_.reset();
}

// ReopenWith reopens an open modem with the new port and rate, and only changes the settings of a
// closed one.
void TSMSService::Start(const SmsSettings& settings, std::chrono::milliseconds startDelay) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    settings_ = settings;
  }
  modem_.SetSendAttempts(settings.sendAttempts);
  modem_.SetMaxParts(settings.maxParts);
  modem_.ReopenWith([&](TComPort& comPort) {
    comPort.SetPort(settings.port);
    comPort.SetBaudRate(TBaudRate::brCustom);
    comPort.SetCustomBaudRate(settings.rate);
  });
  if (settings.autoStart && !settings.database.empty()) ConnectAccountSet();
  // Any earlier timer is joined first; timerCancelled_ is then cleared because StopStartTimer left
  // it true.
  StopStartTimer();
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    timerCancelled_ = false;
  }
  startTimer_ = std::thread([this, startDelay] {
    std::unique_lock<std::mutex> lock(timerMutex_);
    // wait_for returns true only when cancelled before startDelay passed, and then nothing is
    // opened.
    if (timerChanged_.wait_for(lock, startDelay, [&] { return timerCancelled_; })) return;
    lock.unlock();
    const SmsSettings current = Settings();
    if (!current.autoStart) return;
    try {
      if (!modem_.OpenModem()) LogSms("the modem on " + current.port + " did not answer");
    } catch (const std::exception& error) {
      LogSms(error.what());
    }
  });
}

void TSMSService::StopStartTimer() {
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    timerCancelled_ = true;
  }
  timerChanged_.notify_all();
  if (startTimer_.joinable()) startTimer_.join();
}

void TSMSService::ConnectAccountSet() {
  const std::string database = Settings().database;
  std::lock_guard<std::mutex> lock(accountSetMutex_);
  try {
    // Settings given by SetAccountSetConnection take precedence over a recipe built from the
    // configured login and database.
    const sql::ConnectionSettings settings =
        accountSetSettings_ ? *accountSetSettings_
                            : ConnectionRecipe(ConfiguredLogin("(LOCAL)", false), database);
    accountSet_ = std::make_unique<sql::Connection>(settings);
    accountSet_->Open();
  } catch (const std::exception& error) {
    LogSms("account set " + database + ": " + error.what());
  }
}

bool TSMSService::Restart() {
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    // Clearing the flag wakes a waiting watcher, which goes back to sleep instead of opening the
    // modem a second time.
    modemLost_ = false;  // the operator opens it himself
  }
  const SmsSettings current = Settings();
  if (current.autoStart && !current.database.empty()) ConnectAccountSet();
  modem_.CloseModem();
  return modem_.OpenModem();
}

bool TSMSService::ApplyPortSettings(const std::string& port, int rate, int sendAttempts) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    settings_.port = port;
    settings_.rate = rate;
    settings_.sendAttempts = sendAttempts;
  }
  modem_.SetSendAttempts(sendAttempts);
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    modemLost_ = false;
  }
  return modem_.ReopenWith([&](TComPort& comPort) {
    comPort.SetPort(port);
    comPort.SetBaudRate(TBaudRate::brCustom);
    comPort.SetCustomBaudRate(rate);
  });
}

std::string TSMSService::Prefix() {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return settings_.prefix;
}

SmsSettings TSMSService::Settings() {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return settings_;
}

// When SMS_TelLimit is on, every phone not matched by SamePhone against a permitted entry is
// blocked, including all phones when the list is empty.
bool TSMSService::IsPhoneBlocked(const std::string& phone) {
  if (!IsTrue(ReadConfig("SMS_TelLimit", "False"))) return false;
  for (const PermittedPhone& permitted : store_.ListPhones()) {
    if (SamePhone(permitted.phone, phone)) return false;
  }
  return true;
}

// The result decides deletion from the SIM; only a failed store returns false, so that message
// stays and is offered again.
bool TSMSService::HandleReceivedSMS(const TSMSItem& item) {
  const std::string& phone = item.SenderNumber;
  const std::string& text = item.MsgText;
  if (!StartsWithPrefix(text, Prefix())) {
    try {
      store_.StoreReceived(phone, text, LocalTimeText());
    } catch (const std::exception& error) {
      LogSms(std::string("storing a message failed: ") + error.what());
      return false;  // stays on the SIM
    }
    if (OnNewMessage) OnNewMessage(phone, text);
    return true;
  }
  // Blocked senders get no answer, yet true lets their message leave the SIM.
  if (IsPhoneBlocked(phone)) return true;
  const std::string answer = AnswerFor(text);
  // This handler runs on the port-owning thread, so SendSMS talks to the modem directly; a failed
  // answer still returns true so the command is not answered again.
  if (!answer.empty() && !modem_.SendSMS(phone, answer))
    LogSms("the answer to " + phone + " failed");
  return true;
}

// Each command adds "name=value;" in order; for example, an unknown keyword with parameter P adds
// P, "=", kNoData and ";".
std::string TSMSService::AnswerFor(const std::string& text) {
  std::string answer;
  for (const CommandItem& item : CommandItems(text, Prefix())) {
    const auto [name, value] = LookupSMSCommand(item.keyword, item.parameter);
    answer += name + "=" + value + ";";
  }
  return answer;
}

// Only the first row is read: LongName gives the name and TotalValue the value; a missing or null
// TotalValue leaves the value empty.
std::pair<std::string, std::string> TSMSService::LookupSMSCommand(const std::string& keyword,
                                                                  const std::string& parameter) {
  const std::pair<std::string, std::string> noData{parameter, kNoData};
  std::optional<SmsCommand> command;
  try {
    command = store_.FindCommand(keyword);
  } catch (const std::exception& error) {
    LogSms(std::string("command lookup failed: ") + error.what());
  }
  // No row for the keyword: there is no statement to run.
  if (!command) return noData;
  // The lock is held across the whole query so SetAccountSetConnection or ConnectAccountSet cannot
  // replace the connection while it runs.
  const BoundStatement bound = BindTemplate(command->sql, parameter);
  std::lock_guard<std::mutex> lock(accountSetMutex_);
  if (!accountSet_) return noData;
  try {
    sql::Statement statement(*accountSet_, "SmsCommand");
    statement.SetParamCheck(false);
    statement.SetText(bound.sql);
    // Parameters are unnamed and positional, one per bound value in the order BindTemplate
    // returned them.
    for (const std::string& value : bound.values) {
      statement.Params()
          .Add(sql::Parameter("", sql::ParamDirection::kInput))
          .SetValue(sql::Value::Text(value));
    }
    sql::RecordSet& records = statement.Open();
    if (records.Eof()) return noData;
    const int nameIndex = records.FieldIndex("LongName");
    const int valueIndex = records.FieldIndex("TotalValue");
    if (nameIndex < 0) return noData;
    const sql::Value& name = records.FieldValue(static_cast<std::size_t>(nameIndex));
    if (name.IsNull() || name.AsText().empty()) return noData;
    std::string value;
    if (valueIndex >= 0) {
      const sql::Value& total = records.FieldValue(static_cast<std::size_t>(valueIndex));
      if (!total.IsNull()) value = total.AsText();
    }
    return {name.AsText(), value};
  } catch (const std::exception& error) {
    LogSms("command " + keyword + ": " + error.what());
    return noData;
  }
}

}  // namespace quor::sms
