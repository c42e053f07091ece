/*
 * Runs the cloud synchronisation passes for every account set listed in master's catalogue tables.
 * A ticker thread fires a pass each interval while the timer rule holds, and StartManualRun runs
 * one on its own thread. Every pass holds passMutex_ inside the server and an application lock
 * shared across servers. A pass first downloads each account set through a cloud session and
 * DownloadCloudChanges, then sends the UploadAppServer change queue, deleting queue rows only
 * after their record reached the cloud. The account set list is UNION ALL text built from the
 * catalogue tables and rebuilt whenever it is empty.
 */
#include "sync/uDataSynchroServer.h"

#include <array>
#include <map>
#include <set>

#include "ServerPublic/ConfigKeys.h"
#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ConnectionRecipe.h"
#include "ServerPublic/ConsoleSwitches.h"
#include "ServerPublic/MasterCatalogue.h"
#include "ServerPublic/ServerGlobals.h"
#include "ServerPublic/SqlNames.h"
#include "platform/metrics/Metrics.h"
#include "platform/sql/ApplicationLock.h"
#include "platform/sql/Connection.h"
#include "platform/sql/Statement.h"
#include "platform/ui/MessageBoxes.h"
#include "sync/DownloadMapping.h"
#include "sync/SyncLog.h"
#include "sync/UploadMapping.h"

namespace quor::sync {

namespace {

// Every server sharing the SQL Server must use this same name, or their passes would no longer
// exclude each other.
constexpr const char* kServersPassLock = "CloudSynchroPass";

// Held for a pass: an application lock in master that every server sharing this SQL Server
// takes for its passes, so two servers never read and send one change queue, or download one
// account set, at once. It lives on a connection of its own, so the pass may close and reopen
// its others; it belongs to that session, so a server that dies mid-pass loses it with its
// connection and the next pass of another server goes ahead.
class ServersPassLock {
 public:
  // The constructor reconnects to master with fresh settings and never throws: any failure is
  // logged and leaves held_ false, which skips the pass.
  ServersPassLock(sql::Connection& connection, sql::ConnectionSettings settings)
      : connection_(connection) {
    connection_.Close();
    connection_.Settings() = std::move(settings);
    try {
      connection_.Open();
      // A zero wait means a busy lock is not waited for; only a non-negative result counts as
      // held.
      held_ = sql::AcquireApplicationLock(connection_, kServersPassLock, "Exclusive",
                                          std::chrono::milliseconds(0)) >= 0;
      if (!held_) SyncLog("pass skipped: another server sharing this SQL Server is running one");
    } catch (const std::exception& error) {
      SyncLog(std::string("pass skipped: the pass lock in master could not be taken: ") +
              error.what());
    }
  }
  ~ServersPassLock() {
    if (held_) {
      try {
        sql::ReleaseApplicationLock(connection_, kServersPassLock);
      } catch (const std::exception& error) {
        SyncLog(std::string("the pass lock in master could not be released: ") + error.what());
      }
    }
    // Closed even when the release failed; the lock belongs to this session, so closing drops it
    // as well.
    connection_.Close();
  }
  ServersPassLock(const ServersPassLock&) = delete;
  ServersPassLock& operator=(const ServersPassLock&) = delete;
  bool Held() const { return held_; }

 private:
  sql::Connection& connection_;
  bool held_ = false;
};

constexpr const char* kCatalogueTablePrefix = "ValtoDataBase";

// "0012" passes; empty text, signs, spaces and decimal points fail.
bool AllDigitsCid(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// One row of the change queue as the pass read it.
struct QueueRow {
  std::int64_t indexId = 0;
  std::string database;
  std::string vocation;
  std::string companyCdb;
  std::string companyKey;
  std::string dataMode;
  std::int32_t billId = 0;
  std::int32_t billType = 0;
  std::string basicDb;
  std::string selfId;

  // Rows naming the same record or bill share this.
  std::string RecordKey() const {
    // The \x1f separator keeps fields apart, so "ab"+"c" and "a"+"bc" give different keys. Bill
    // rows are keyed by bill id and type, other rows by basic database and self id.
    std::string key = database + '\x1f' + vocation + '\x1f' + dataMode + '\x1f';
    if (dataMode == "BILL") return key + std::to_string(billId) + '\x1f' + std::to_string(billType);
    return key + basicDb + '\x1f' + selfId;
  }
  std::string Describe() const {
    std::string what = "queue row " + std::to_string(indexId) + " (" + database + ", " + dataMode;
    if (dataMode == "BILL")
      what += " " + std::to_string(billType) + "/" + std::to_string(billId);
    else
      what += " " + basicDb + "/" + selfId;
    return what + ")";
  }
};

std::vector<QueueRow> ReadQueueRows(sql::RecordSet& records) {
  std::vector<QueueRow> rows;
  // The whole queue is copied out before any row is sent, so the deletes made during sending do
  // not disturb the read.
  for (records.First(); !records.Eof(); records.Next()) {
    QueueRow row;
    row.indexId = records.FieldByName("IndexID").AsInteger();
    row.database = records.FieldByName("DataBase").AsText();
    row.vocation = records.FieldByName("Vocation").AsText();
    row.companyCdb = records.FieldByName("CompanyCDB").AsText();
    row.companyKey = records.FieldByName("CompanyKey").AsText();
    row.dataMode = records.FieldByName("DataMode").AsText();
    row.billId = static_cast<std::int32_t>(records.FieldByName("BillID").AsInteger());
    row.billType = static_cast<std::int32_t>(records.FieldByName("BillType").AsInteger());
    row.basicDb = records.FieldByName("BasicDB").AsText();
    row.selfId = records.FieldByName("SelfID").AsText();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

SynchroOptions ServerSynchroOptions() {
  SynchroOptions options;
  options.endpoint = ReadCloudEndpoint();
  return options;
}

TDataSynchroServer::TDataSynchroServer(SynchroOptions options)
    : options_(std::move(options)),
      master_(std::make_unique<sql::Connection>()),
      passLock_(std::make_unique<sql::Connection>()),
      accountSet_(std::make_unique<sql::Connection>()),
      client_(std::make_unique<CloudClient>(options_.endpoint)) {
  // The abort flag is wired in before the settings are read and before the ticker exists, so every
  // exchange a pass makes can be stopped.
  client_->SetAbortFlag(&stopRequested_);
  DataModuleCreate();
  ticker_ = std::thread([this] { TickerLoop(); });
}

TDataSynchroServer::~TDataSynchroServer() {
  // stopRequested_ comes first so a running exchange and the download and upload loops end soon.
  // manualRun_ is moved out under timerMutex_ so StartManualRun cannot replace it meanwhile. It is
  // joined outside that lock because its thread takes timerMutex_ as it finishes.
  stopRequested_ = true;
  std::thread manual;
  {
    std::lock_guard lock(timerMutex_);
    stopping_ = true;
    manual = std::move(manualRun_);
  }
  timerChanged_.notify_all();
  ticker_.join();
  if (manual.joinable()) manual.join();
}

sql::ConnectionSettings TDataSynchroServer::ConnectionFor(const std::string& catalog) const {
  // A supplied recipe wins; otherwise a login for the local SQL Server is built for the catalog.
  if (options_.connectionFor) return options_.connectionFor(catalog);
  return ConnectionRecipe(ConfiguredLogin("(LOCAL)", false), catalog);
}

void TDataSynchroServer::BuildAccountSetList() {
  unionQuery_.clear();
  // Nothing is built when clients synchronise themselves or master cannot be opened; unionQuery_
  // then stays empty and the next pass tries again.
  if (ClientSynchronises() || !ConnectMasterDatabase("Master")) return;
  std::vector<std::string> lines;
  try {
    sql::Statement query(*master_, "AdoDataSet");
    query.SetParamCheck(false);
    query.SetText(std::string("SELECT [name] FROM dbo.sysobjects WHERE [xtype] = 'u' AND "
                              "[name] LIKE '") +
                  kCatalogueTablePrefix + "%'");
    sql::RecordSet& tables = query.Open();
    for (tables.First(); !tables.Eof(); tables.Next()) {
      std::string name = tables.FieldValue(0).AsText();
      // The last two letters are the trade code: a table "ValtoDataBaseFZ" gives "FZ". Names
      // ending in "CW" and names shorter than two characters are skipped.
      if (name.size() < 2 || name.substr(name.size() - 2) == "CW") continue;
      // The name and its trade code go into SQL text: only plain names do.
      if (!IsPlainSqlName(name)) {
        SyncLog("catalogue table \"" + name + "\" skipped: not a plain table name");
        continue;
      }
      std::string code = name.substr(name.size() - 2);
      if (!lines.empty()) lines.push_back("UNION ALL");
      // The trade code becomes a literal Vocation column. With UNION ALL, a row present in two
      // catalogue tables appears twice.
      lines.push_back("SELECT '" + code +
                      "' As Vocation,[ID],[DBName],[DBCaption],[SetHide],[ShortcutKey],"
                      "[VirtualDir],[CompanyCDB],[CompanyCID],[CompanyKey],[AutoSynchro] "
                      "FROM " +
                      name + " WHERE CompanyCID > 0 And AutoSynchro = 1 ");
    }
    // lines is moved in only after every table was read; a failure leaves unionQuery_ empty, as
    // cleared above, never partial.
    unionQuery_ = std::move(lines);
  } catch (const std::exception& error) {
    SyncLog(std::string("the account set list could not be read: ") + error.what());
  }
  if (!unionQuery_.empty()) {
    // The download links each record it makes in this table.
    try {
      sql::Statement create(*master_, "AdoDataSetII");
      create.SetParamCheck(false);
      EnsureCloudLinkTable(create);
    } catch (const std::exception& error) {
      SyncLog(std::string("the table of download links could not be created: ") + error.what());
    }
  }
  // master is closed whatever happened, so the pass later reopens it with its own settings.
  master_->Close();
}

std::vector<std::string> TDataSynchroServer::AccountSetUnionQuery() const {
  // Waits for a running pass, since passes rebuild the list while holding passMutex_.
  std::lock_guard pass(passMutex_);
  return unionQuery_;
}

void TDataSynchroServer::DataModuleCreate() {
  const bool clientSynchronises =
      IsTrue(ReadConfig(configkey::kUseClientAutoSynchro, ConfigBool(true)));
  SetUseClientAutoSynchro(clientSynchronises);
  BuildAccountSetList();
  int minutes =
      ReadConfigInt(configkey::kAppSynchroInterval, "10", configkey::kAppSynchroIntervalFallback);
  if (minutes <= 0) minutes = configkey::kAppSynchroIntervalFallback;
  // The value is widened to 64 bits before multiplying; 10 minutes gives 600000 ms.
  interval_ = std::chrono::milliseconds(std::int64_t{minutes} * 60000);
  {
    std::lock_guard lock(flagsMutex_);
    serverSynchronises_ = IsTrue(ReadConfig(configkey::kStartAutoSynchro, ConfigBool(false)));
    postAtOnce_ = IsTrue(ReadConfig(configkey::kAutoBillTransfer, ConfigBool(true)));
    skipClientPriceTracker_ =
        IsTrue(ReadConfig(configkey::kSkipClientPriceTracker, ConfigBool(false)));
  }
  // The ticker fires only when clients do not synchronise and the server is told to.
  SetTimerEnabled(TimerRule());
}

bool TDataSynchroServer::ClientSynchronises() const {
  return UseClientAutoSynchro();
}

bool TDataSynchroServer::ServerSynchronises() const {
  std::lock_guard lock(flagsMutex_);
  return serverSynchronises_;
}

bool TDataSynchroServer::PostAtOnce() const {
  std::lock_guard lock(flagsMutex_);
  return postAtOnce_;
}

bool TDataSynchroServer::TimerRule() const {
  return !ClientSynchronises() && ServerSynchronises();
}

bool TDataSynchroServer::TimerEnabled() const {
  std::lock_guard lock(timerMutex_);
  return timerEnabled_;
}

void TDataSynchroServer::SetTimerEnabled(bool on) {
  {
    std::lock_guard lock(timerMutex_);
    timerEnabled_ = on;
    // A ticker inside wait_for sees the new generation and starts a full interval again, so
    // switching the timer on never fires a pass early.
    ++timerGeneration_;  // enabling starts the interval afresh
  }
  timerChanged_.notify_all();
}

void TDataSynchroServer::SetClientSynchronises(bool on) {
  SetUseClientAutoSynchro(on);
  try {
    WriteConfig(configkey::kUseClientAutoSynchro, ConfigBool(on));
  } catch (const std::exception& error) {
    SyncLog(std::string("UseClientAutoSynchro could not be stored: ") + error.what());
  }
  SetTimerEnabled(TimerRule());
}

void TDataSynchroServer::ApplyTimerRule() {
  SetTimerEnabled(TimerRule());
}

void TDataSynchroServer::SetServerSynchronises(bool on) {
  std::lock_guard lock(flagsMutex_);
  // Only the flag changes here; ApplyTimerRule must follow for the ticker to see it.
  serverSynchronises_ = on;
}

void TDataSynchroServer::SetPostAtOnce(bool on) {
  std::lock_guard lock(flagsMutex_);
  postAtOnce_ = on;
}

void TDataSynchroServer::TickerLoop() {
  // timerMutex_ is held except while a pass runs and inside the waits, so the setters and the
  // destructor can change the state.
  std::unique_lock lock(timerMutex_);
  while (!stopping_) {
    if (!timerEnabled_) {
      // While disabled, no interval is counted; the ticker sleeps until it is enabled or stopping.
      timerChanged_.wait(lock, [&] { return stopping_ || timerEnabled_; });
      continue;
    }
    const std::uint64_t generation = timerGeneration_;
    // True means woken by a stop or a generation change, so the loop starts over; false means a
    // full interval passed without either.
    if (timerChanged_.wait_for(lock, interval_,
                               [&] { return stopping_ || timerGeneration_ != generation; }))
      continue;
    lock.unlock();
    // The pass runs without the timer lock, and the next interval is counted from its end.
    SynchroTimerTimer();
    lock.lock();
  }
}

bool TDataSynchroServer::PassRunning() const {
  // This is a probe only; it also reports true while another thread briefly holds the mutex, for
  // example in AccountSetUnionQuery.
  if (!passMutex_.try_lock()) return true;
  passMutex_.unlock();
  return false;
}

CloudClient::ExchangeTimes TDataSynchroServer::CloudExchangeTimes() const {
  std::lock_guard pass(passMutex_);
  return client_->Times();
}

bool TDataSynchroServer::SynchroTimerTimer() {
  // Checked again at each tick, since the settings may have changed while the ticker waited.
  if (!TimerRule()) return false;
  // A tick never queues behind a manual run or an earlier pass; it is skipped and logged.
  std::unique_lock pass(passMutex_, std::try_to_lock);
  if (!pass.owns_lock()) {
    SyncLog("timer tick skipped: a pass is still running");
    return false;
  }
  // Downloads come before uploads; the record notes whether the account set list could be read.
  const bool read = DownloadAllAccountSetsLocked();
  PumpUploadQueueLocked();
  RecordPass(false, read);
  return true;
}

void TDataSynchroServer::RecordPass(bool manual, bool accountSetsRead) {
  metrics::Count("quor_cloud_passes_total",
                 metrics::Label("result", accountSetsRead ? "done" : "no_account_set_list"));
  std::lock_guard lock(lastPassMutex_);
  lastPass_ = {std::chrono::system_clock::now(), manual, accountSetsRead};
}

TDataSynchroServer::PassRecord TDataSynchroServer::LastPass() const {
  std::lock_guard lock(lastPassMutex_);
  return lastPass_;
}

bool TDataSynchroServer::DownloadAllAccountSets() {
  std::lock_guard pass(passMutex_);
  return DownloadAllAccountSetsLocked();
}

void TDataSynchroServer::PumpUploadQueue() {
  std::lock_guard pass(passMutex_);
  PumpUploadQueueLocked();
}

std::vector<std::string> TDataSynchroServer::RunAllOnce() {
  // The timer is off during the run, and switching it back on afterwards counts a full interval
  // from the run's end.
  SetTimerEnabled(false);
  std::vector<std::string> texts;
  {
    // Unlike a tick, a manual run waits for a running pass instead of skipping.
    std::lock_guard pass(passMutex_);
    texts = RunAllOnceLocked();
  }
  SetTimerEnabled(TimerRule());
  texts.push_back(kManualRunDoneText);
  return texts;
}

std::vector<std::string> TDataSynchroServer::RunAllOnceLocked() {
  std::vector<std::string> texts;
  const bool read = DownloadAllAccountSetsLocked();
  if (!read) texts.push_back(kNoAccountSetListText);
  PumpUploadQueueLocked();
  RecordPass(true, read);
  return texts;
}

bool TDataSynchroServer::StartManualRun(std::function<void(std::vector<std::string>)> done) {
  std::lock_guard lock(timerMutex_);
  // Only one manual run at a time, and none once the server is stopping.
  if (manualRunGoing_ || stopping_) return false;
  // The earlier thread has already cleared its flag, but it may still be running done, so this
  // join can wait for that callback.
  if (manualRun_.joinable()) manualRun_.join();  // finished: manualRunGoing_ is false
  manualRunGoing_ = true;
  manualRun_ = std::thread([this, done = std::move(done)] {
    std::vector<std::string> texts = RunAllOnce();
    {
      std::lock_guard lock(timerMutex_);
      manualRunGoing_ = false;
    }
    // done runs on the manual-run thread, not on the thread that called StartManualRun.
    if (done) done(std::move(texts));
  });
  return true;
}

void TDataSynchroServer::ShowManualRunMessages(ui::MessageBoxes& boxes,
                                               const std::vector<std::string>& texts) {
  for (const std::string& text : texts) boxes.Show(text, "提示", ui::MessageIcon::Information);
}

bool TDataSynchroServer::ConnectMasterDatabase(const std::string& catalog) {
  // Closing first lets the new catalog's settings take effect. The result reflects the connection
  // state whether or not Open threw.
  master_->Close();
  master_->Settings() = ConnectionFor(catalog);
  try {
    master_->Open();
  } catch (const std::exception& error) {
    SyncLog("the master database could not be opened: " + std::string(error.what()));
  }
  return master_->Connected();
}

bool TDataSynchroServer::ConnectAccountSetDatabase(const std::string& database) {
  accountSet_->Close();
  accountSet_->Settings() = ConnectionFor(database);
  try {
    accountSet_->Open();
  } catch (const std::exception& error) {
    SyncLog("account set " + database + " could not be opened: " + error.what());
  }
  return accountSet_->Connected();
}

std::string TDataSynchroServer::UnionQueryText() const {
  std::string text;
  for (const std::string& line : unionQuery_) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

bool TDataSynchroServer::CloudHostMissing() {
  // The empty host is logged once per server object, but every call still returns true.
  if (!options_.endpoint.host.empty()) return false;
  if (!hostMissingLogged_)
    SyncLog("the setting CloudHost is empty: no request goes to the cloud service");
  hostMissingLogged_ = true;
  return true;
}

bool TDataSynchroServer::DownloadAllAccountSetsLocked() {
  if (unionQuery_.empty()) BuildAccountSetList();
  if (unionQuery_.empty()) return false;
  // A missing host, a lock held elsewhere or an unreachable master still return true, recorded as
  // "done". Only an empty list gives false.
  if (CloudHostMissing()) return true;
  // The cross-server lock covers the whole download and is released by its destructor on every
  // return path.
  ServersPassLock serversPass(*passLock_, ConnectionFor("Master"));
  if (!serversPass.Held()) return true;
  if (!ConnectMasterDatabase("Master")) return true;
  std::vector<std::array<std::string, 4>> accountSets;  // vocation, database, code, key
  try {
    sql::Statement query(*master_, "AdoDataSet");
    query.SetParamCheck(false);
    query.SetText(UnionQueryText());
    sql::RecordSet& rows = query.Open();
    // If the read fails midway, the account sets read before the error are still downloaded.
    for (rows.First(); !rows.Eof(); rows.Next())
      accountSets.push_back(
          {rows.FieldByName("Vocation").AsText(), rows.FieldByName("DbName").AsText(),
           rows.FieldByName("CompanyCDB").AsText(), rows.FieldByName("CompanyKey").AsText()});
  } catch (const std::exception& error) {
    SyncLog(std::string("download pass: the account set list failed: ") + error.what());
  }
  // The list is copied out and master closed before any account set is opened.
  master_->Close();
  for (const auto& [vocation, database, companyCode, companyKey] : accountSets) {
    // The stop is checked between account sets; within one, the download checks context.stop
    // before each row.
    if (Stopping()) break;
    if (!ConnectAccountSetDatabase(database)) continue;
    client_->Session().vocation = vocation;
    std::string error;
    if (!client_->OpenCloudSession(companyCode, companyKey, error)) {
      SyncLog("download of " + database + " skipped: " + error);
      continue;
    }
    DownloadContext context;
    context.vocation = vocation;
    context.postAtOnce = PostAtOnce();
    context.stop = &stopRequested_;
    // An exception from one account set is logged, and the loop moves on to the next.
    try {
      DownloadCloudChanges(*client_, *accountSet_, context);
    } catch (const std::exception& failure) {
      SyncLog("download of " + database + " ended: " + failure.what());
    }
  }
  accountSet_->Close();
  return true;
}

void TDataSynchroServer::PumpUploadQueueLocked() {
  if (unionQuery_.empty()) BuildAccountSetList();
  if (unionQuery_.empty() || CloudHostMissing()) return;
  ServersPassLock serversPass(*passLock_, ConnectionFor("Master"));
  if (!serversPass.Held()) return;
  if (!ConnectMasterDatabase("Master")) return;
  std::vector<QueueRow> rows;
  try {
    sql::Statement query(*master_, "AdoDataSet");
    query.SetParamCheck(false);
    // The join keeps only the queue rows of listed account sets. The sort by vocation and database
    // lets the loop below switch account sets once per database.
    query.SetText("SELECT * FROM UploadAppServer A INNER JOIN (" + UnionQueryText() + ") B " +
                  "ON A.Vocation=B.Vocation And A.[DataBase]=B.DBName ORDER BY A.Vocation, "
                  "A.[DataBase]");
    rows = ReadQueueRows(query.Open());
  } catch (const std::exception& error) {
    SyncLog(std::string("upload pass: the change queue could not be read: ") + error.what());
    master_->Close();
    return;
  }
  // Rows naming the same record: one upload serves them all, and its success
  // removes every one of them that was read, never one that came later.
  std::map<std::string, std::vector<std::int64_t>> rowsOfRecord;
  for (const QueueRow& row : rows) rowsOfRecord[row.RecordKey()].push_back(row.indexId);
  std::set<std::string> handled;

  auto deleteRows = [&](const QueueRow& row) {
    // Example: queue rows 5 and 9 name one bill. Row 5 sends it and deletes both, and row 9 is
    // then passed over through handled.
    for (std::int64_t indexId : rowsOfRecord[row.RecordKey()]) {
      try {
        sql::Statement remove(*master_, "AdoDataSetII");
        remove.SetText("DELETE FROM UploadAppServer WHERE IndexID = :IndexID");
        remove.Params().ByName("IndexID").SetValue(sql::Value::Integer(indexId));
        remove.Execute();
      } catch (const std::exception& error) {
        SyncLog(row.Describe() + ": sent, but the queue row " + std::to_string(indexId) +
                " could not be deleted: " + error.what());
      }
    }
  };

  const auto started = std::chrono::steady_clock::now();
  const auto cloudBefore = client_->Times().wall;
  std::size_t sent = 0;
  std::string currentDatabase;
  std::string currentVocation;
  bool usable = false;
  bool first = true;
  for (const QueueRow& row : rows) {
    if (Stopping()) {
      SyncLog("upload pass stopped; the rows not sent stay queued");
      break;
    }
    // Rows of any other mode are neither sent nor deleted.
    if (row.dataMode != "BASIC" && row.dataMode != "BILL") continue;  // left alone
    // A database and cloud session are opened on the first row and whenever the database or
    // vocation changes. A failure marks all that account set's rows unusable.
    if (first || row.database != currentDatabase || row.vocation != currentVocation) {
      first = false;
      currentDatabase = row.database;
      currentVocation = row.vocation;
      usable = false;
      if (!ConnectAccountSetDatabase(row.database)) {
        SyncLog("upload of " + row.database + " skipped: the database could not be opened");
      } else {
        std::string error;
        client_->Session().vocation = row.vocation;
        if (!client_->OpenCloudSession(row.companyCdb, row.companyKey, error))
          SyncLog("upload of " + row.database + " skipped: " + error);
        else if (!AllDigitsCid(client_->Session().cid))
          SyncLog("upload of " + row.database + " skipped: the company cloud identifier \"" +
                  client_->Session().cid + "\" is no number");
        else
          usable = true;
      }
    }
    if (!usable) continue;  // its rows stay queued for the next pass
    // A repeated record is passed over whether its first row succeeded or not; a failed one stays
    // queued for the next pass.
    if (!handled.insert(row.RecordKey()).second) continue;

    std::string error;
    if (row.dataMode == "BASIC") {
      error = UploadBasicRecord(*client_, *accountSet_, row.basicDb, row.selfId);
      // A basic record counts as sent only when the notice after it also succeeds.
      if (error.empty()) error = client_->NotifyBasicUploaded().errorText;
    } else {
      BillUpload upload =
          UploadBill(*client_, *accountSet_, row.vocation, row.billType, row.billId);
      // Rows of an unknown bill type are deleted so they are not offered again, and are not
      // counted as sent.
      if (!upload.known) {
        SyncLog(row.Describe() + ": no upload for this bill type; the row is removed");
        deleteRows(row);
        continue;
      }
      error = upload.errorText;
      // The completion notice goes out only when the upload names a completion table.
      if (error.empty() && !upload.completionTable.empty())
        error = client_->NotifyBillUploaded(upload.completionTable, row.billId).errorText;
    }
    if (!error.empty()) {
      SyncLog(row.Describe() + " stays queued: " + error);
      continue;
    }
    // Deletes that fail are logged, but the record still counts as sent.
    deleteRows(row);
    ++sent;
  }
  accountSet_->Close();
  master_->Close();
  if (!rows.empty()) {
    auto seconds = [](std::chrono::nanoseconds span) {
      // Whole milliseconds over 1000.0: 1234 ms gives "1.234000".
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count() /
                            1000.0);
    };
    // The summary is logged only when the queue had rows. Cloud time is the growth of the client's
    // wall total during this pass.
    SyncLog("upload pass: " + std::to_string(rows.size()) + " queue rows read, " +
            std::to_string(sent) + " records and bills sent, in " +
            seconds(std::chrono::steady_clock::now() - started) + " s (" +
            seconds(client_->Times().wall - cloudBefore) + " s in cloud requests)");
  }
}

}  // namespace quor::sync
