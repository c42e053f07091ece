// The socket transport window through its widgets, over real ports on
// loopback with plain client connections, and message boxes answered from a
// script.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ServerPublic/OnlineSessionTable.h"
#include "console/ConnectionHostName.h"
#include "console/SocketForm.h"
#include "console/SocketService.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/transport/TestBed.h"
#include "transport/PortSettings.h"
#include "transport/QtConnectionObserver.h"
#include "transport/SocketPortList.h"

namespace quor::console {
namespace {

using namespace std::chrono_literals;
using testing::FreeLowPort;
using testing::ProcessEventsUntil;
using testing::RawClient;
using ui::MessageAnswer;

constexpr const char* kForceQuestion = "当有连接时不能改变此项设置. 是否强制断开连接?";
constexpr const char* kDisconnectQuestion = "强制断开会导致客户端应用程序出现异常. 是否继续?";

// Replaces the whole text as a user would: select-all first, so typing overwrites it. An empty
// string would send no key and leave the old text in place, so that case deletes the selection
// with Backspace instead.
void TypeInto(QLineEdit* field, const std::string& text) {
  field->selectAll();
  if (text.empty()) {
    QTest::keyClick(field, Qt::Key_Backspace);
  } else {
    QTest::keyClicks(field, QString::fromStdString(text));
  }
}

// Builds the socket window lazily over a test bed store, so each test can write its port sections
// first. Message boxes take their answers from the queue in boxes_, and each box shown is recorded
// there for the checks.
class SocketFormTest : public ::testing::Test {
 protected:
  // rows_ becomes the context's observer and is also passed to the form, so the form lists what
  // the ports report through that same object; its Qt parent is the application instance.
  SocketFormTest()
      : rows_(std::make_shared<transport::QtConnectionObserver>(QCoreApplication::instance())) {}

  // Writes the store's port sections: one port in "Settings", several as
  // sections of their own.
  void ConfigurePorts(const std::vector<int>& ports) {
    // An empty list writes nothing: size() is not 1 and the loop never runs, so the store stays as
    // it was.
    const std::string root = transport::kSocketServerKey;
    if (ports.size() == 1) {
      bed_.Store().WriteInteger(root + "\\Settings", "Port", ports[0]);
      return;
    }
    // Each port gets its own section through SavePortSettings, with every other field left at the
    // PortSettings value it was constructed with.
    for (int port : ports) {
      transport::PortSettings settings;
      settings.port = port;
      transport::SavePortSettings(settings, bed_.Store());
    }
  }

  // Builds the context, the port list over the store and the form on first use, and returns the
  // same form afterwards. Every test writes its ports before its first Form() call.
  TSocketForm& Form() {
    if (!form_) {
      auto context = bed_.MakeContext();
      context->observer = rows_;
      // Kept so a test can read the context's registeredOnly flag after the form changes it.
      context_ = context;
      ports_ = std::make_unique<transport::SocketPortList>(context, bed_.Store());
      form_ = std::make_unique<TSocketForm>(*ports_, *rows_);
      // Initialise runs within this call, so the configured ports are already listening when
      // Form() returns, as the first test checks.
      form_->Initialise(false);
    }
    return *form_;
  }

  // Looks up a widget or action by object name among the form's children. A missing name fails the
  // test without stopping it, and the result is then nullptr.
  template <typename T>
  T* Child(const char* name) {
    T* child = Form().findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QAction* Action(const char* name) { return Child<QAction>(name); }
  QLineEdit* Field(const char* name) { return Child<QLineEdit>(name); }
  QTreeWidget* Connections() { return Child<QTreeWidget>("ConnectionList"); }

  // Spins the event loop until the form lists exactly count rows; the caller asserts or expects on
  // the returned bool.
  bool WaitForRows(int count) {
    return ProcessEventsUntil([&] { return Form().ConnectionCount() == count; });
  }

  // Index i matches row i of PortList in the tests below; callers check the dispatcher count
  // before indexing.
  transport::TSocketDispatcher& Port(std::size_t index) { return *ports_->Dispatchers()[index]; }

  // The window over one port with `count` clients connected and listed.
  std::vector<std::unique_ptr<RawClient>> OnePortWithClients(int port, int count) {
    ConfigurePorts({port});
    Form();
    // The clients are returned, not kept here: each stays connected for as long as the caller
    // holds its unique_ptr.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<RawClient>(static_cast<std::uint16_t>(port)));
    }
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // on failure the clients are still returned.
    EXPECT_TRUE(WaitForRows(count));
    return clients;
  }

  // Destroys the form before the port list it holds by reference, while the test bed and boxes_
  // still exist.
  void TearDown() override {
    form_.reset();
    ports_.reset();
  }

  // Queue of answers for the form's message boxes, plus a record of each box shown, read through
  // boxes_->.
  testing::ScriptedBoxes boxes_;
  transport::testing::TestBed bed_;
  std::shared_ptr<transport::QtConnectionObserver> rows_;
  std::shared_ptr<transport::TransportContext> context_;
  std::unique_ptr<transport::SocketPortList> ports_;
  std::unique_ptr<TSocketForm> form_;
};

// Both configured ports listen straight after Initialise with no Apply, unlike a port added in the
// window.
TEST_F(SocketFormTest, OpensTheConfiguredPortsAndSelectsTheFirst) {
  const int first = FreeLowPort();
  const int second = FreeLowPort();
  ConfigurePorts({first, second});
  TSocketForm& form = Form();
  EXPECT_EQ(form.windowTitle().toStdString(), "Socket 连接服务程序");
  auto* list = Child<QListWidget>("PortList");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text().toInt(), first);
  EXPECT_EQ(list->item(1)->text().toInt(), second);
  EXPECT_EQ(form.SelectedPort(), 0);
  EXPECT_EQ(Field("PortNo")->text().toInt(), first);
  EXPECT_TRUE(Field("PortNo")->isEnabled());
  EXPECT_FALSE(Action("ApplyAction")->isEnabled()) << "nothing changed yet";
  EXPECT_TRUE(Port(0).Active());
  EXPECT_TRUE(Port(1).Active());
  EXPECT_EQ(Child<QLabel>("StatusLine")->text().toStdString(), "当前连接数： 0 ");
}

TEST_F(SocketFormTest, TheServiceStartOpensThePortsOnTheWindowsThreadOnceEventsRun) {
  const int port = FreeLowPort();
  ConfigurePorts({port});
  auto context = bed_.MakeContext();
  context->observer = rows_;
  ports_ = std::make_unique<transport::SocketPortList>(context, bed_.Store());
  form_ = std::make_unique<TSocketForm>(*ports_, *rows_);
  TSocketService service("NT_QuorServerBZ", "瓦拓", *form_);
  EXPECT_FALSE(TSocketService::kAllowPause);

  service.Start();
  EXPECT_TRUE(service.Started());
  EXPECT_FALSE(form_->Initialised()) << "handed to the window's thread, not run in the call";
  // Until events run no dispatcher exists, so nothing is listening yet.
  EXPECT_TRUE(ports_->Dispatchers().empty());
  ASSERT_TRUE(ProcessEventsUntil([&] { return form_->Initialised(); }));
  // Unlike the fixture's Form(), which passes false to Initialise, the service route leaves
  // FromService() true.
  EXPECT_TRUE(form_->FromService());
  ASSERT_EQ(ports_->Dispatchers().size(), 1u);
  EXPECT_TRUE(Port(0).Active());
  RawClient client(static_cast<std::uint16_t>(port));
  EXPECT_TRUE(WaitForRows(1));
}

TEST_F(SocketFormTest, TheOnlyPortCannotBeRemoved) {
  const int only = FreeLowPort();
  ConfigurePorts({only});
  Form();
  EXPECT_FALSE(Action("RemovePortAction")->isEnabled());
  // Called as a method, which skips the disabled action; the dispatcher count must still be 1
  // afterwards.
  Form().RemovePort();
  ASSERT_EQ(ports_->Dispatchers().size(), 1u) << "the command itself refuses as well";
  EXPECT_TRUE(Port(0).Active());

  // With a second port, removing the selected one closes it and selects the other.
  Action("AddPortAction")->trigger();
  Action("ApplyAction")->trigger();
  ASSERT_EQ(ports_->Dispatchers().size(), 2u);
  EXPECT_TRUE(Action("RemovePortAction")->isEnabled());
  Action("RemovePortAction")->trigger();
  ASSERT_EQ(ports_->Dispatchers().size(), 1u);
  // The dispatcher left is the original port, so Remove took the added one, which Add had
  // selected.
  EXPECT_EQ(Port(0).Settings().port, only);
  EXPECT_EQ(Child<QListWidget>("PortList")->count(), 1);
  EXPECT_FALSE(Action("RemovePortAction")->isEnabled());
  // The text streamed after an EXPECT is evaluated only on failure, so front() is reached only
  // when Shown() is not empty.
  EXPECT_EQ(boxes_->Shown().size(), 0u) << boxes_->Shown().front().text;
}

TEST_F(SocketFormTest, AddingProposesTheShownPortPlusOneThatListensOnlyOnceApplied) {
  const int shown = FreeLowPort();
  ConfigurePorts({shown});
  Form();
  // Add proposes the shown port plus one, for example 5000 in the field gives 5001, selects the
  // new row and turns to the properties page.
  Action("AddPortAction")->trigger();

  ASSERT_EQ(ports_->Dispatchers().size(), 2u);
  EXPECT_EQ(Child<QListWidget>("PortList")->item(1)->text().toInt(), shown + 1);
  EXPECT_EQ(Field("PortNo")->text().toInt(), shown + 1);
  EXPECT_EQ(Form().SelectedPort(), 1);
  EXPECT_EQ(Child<QTabWidget>("Pages")->currentIndex(), 1) << "the properties page";
  EXPECT_TRUE(Action("ApplyAction")->isEnabled()) << "the port field counts as changed";
  EXPECT_FALSE(Port(1).Active()) << "not listening before Apply";
  EXPECT_EQ(Port(1).Settings().threadCacheSize, 10);
  EXPECT_EQ(Port(1).Settings().timeout, 0);

  // Apply starts the listener on the proposed port; a client connecting there and getting a row
  // proves it accepts.
  Action("ApplyAction")->trigger();
  EXPECT_TRUE(Port(1).Active());
  EXPECT_EQ(Port(1).ListeningPort(), shown + 1);
  RawClient client(static_cast<std::uint16_t>(shown + 1));
  EXPECT_TRUE(WaitForRows(1));
}

TEST_F(SocketFormTest, ChangingAPropertyWithOpenConnectionsAsksAndNoKeepsBoth) {
  const int port = FreeLowPort();
  ConfigurePorts({port});
  Form();
  RawClient first(static_cast<std::uint16_t>(port));
  RawClient second(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(WaitForRows(2));

  const std::string guid = "{6A1F0C3E-5B2D-4E7A-9C11-0D2E3F405165}";
  // An edit to InterceptGUID alone is enough to enable Apply.
  TypeInto(Field("InterceptGUID"), guid);
  ASSERT_TRUE(Action("ApplyAction")->isEnabled());
  // Answers are queued before the action, because the box is shown and answered inside trigger():
  // one box is already recorded right after it.
  boxes_->QueueAnswer(MessageAnswer::No);
  Action("ApplyAction")->trigger();

  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].text, kForceQuestion);
  EXPECT_EQ(boxes_->Shown()[0].buttons, ui::MessageButtons::YesNo);
  EXPECT_EQ(Port(0).Settings().interceptGuid, "") << "the old setting stays in force";
  EXPECT_EQ(Port(0).ConnectionCount(), 2u);
  // The first check waits up to 50ms for a close by the server; the second needs no wait, since
  // that time has already passed for both clients.
  EXPECT_FALSE(first.ClosedByServer(50ms));
  EXPECT_FALSE(second.ClosedByServer(0ms));
  EXPECT_EQ(Form().ConnectionCount(), 2);

  // Yes ends both connections and reopens the port with the new setting.
  boxes_->QueueAnswer(MessageAnswer::Yes);
  Action("ApplyAction")->trigger();
  EXPECT_EQ(Port(0).Settings().interceptGuid, guid);
  EXPECT_TRUE(Port(0).Active());
  // Both clients see the close within 5s, and the rows then drain to zero as the events arrive.
  EXPECT_TRUE(first.ClosedByServer(5s));
  EXPECT_TRUE(second.ClosedByServer(5s));
  EXPECT_TRUE(WaitForRows(0));
  // After a successful Apply nothing is pending, so the action is disabled again.
  EXPECT_FALSE(Action("ApplyAction")->isEnabled());
}

TEST_F(SocketFormTest, AValueTypedBackAsItWasNeitherAsksNorTouchesTheConnections) {
  const int port = FreeLowPort();
  const auto clients = OnePortWithClients(port, 2);
  const transport::PortSettings before = Port(0).Settings();

  // Typing port+1 and then the port back leaves the field equal to the running setting while Apply
  // stays enabled, because enabling follows the edit, not the value. Closing then shows no box and
  // leaves the settings and both connections alone.
  TypeInto(Field("PortNo"), std::to_string(port + 1));
  TypeInto(Field("PortNo"), std::to_string(port));
  ASSERT_TRUE(Action("ApplyAction")->isEnabled()) << "the field was edited";
  Form().show();
  Form().close();  // the close box

  EXPECT_TRUE(boxes_->Shown().empty()) << boxes_->Shown().front().text;
  EXPECT_FALSE(Form().isVisible());
  EXPECT_EQ(Port(0).Settings(), before);
  EXPECT_FALSE(clients[0]->ClosedByServer(50ms));
  EXPECT_FALSE(clients[1]->ClosedByServer(0ms));
  EXPECT_EQ(Port(0).ConnectionCount(), 2u);
}

TEST_F(SocketFormTest, NoAtTheQuestionWhileClosingClosesWithoutApplying) {
  const auto clients = OnePortWithClients(FreeLowPort(), 1);
  // A thread cache size of 3 differs from the running one, so closing with a client connected has
  // to ask before applying.
  TypeInto(Field("ThreadSize"), "3");
  Form().show();
  boxes_->QueueAnswer(MessageAnswer::No);
  Form().close();

  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].text, kForceQuestion);
  EXPECT_FALSE(Form().isVisible()) << "No closes the window instead of asking again";
  EXPECT_NE(Port(0).Settings().threadCacheSize, 3) << "the edit was dropped";
  EXPECT_FALSE(clients[0]->ClosedByServer(50ms));
  // The store still holds the running value, so the dropped edit was never saved either.
  EXPECT_EQ(transport::LoadAllPortSettings(bed_.Store()).at(0).threadCacheSize,
            Port(0).Settings().threadCacheSize)
      << "what runs is what was saved";
}

// A login made over a connection, as the module on its thread makes it.
void LogInOverConnection(transport::TSocketDispatcher& port, std::uint64_t connection,
                         const std::string& guid) {
  // Posts the registration to the dispatcher for that connection, so it runs on the connection's
  // thread rather than this one. Events are then processed until the posted call has set done.
  std::atomic<bool> done{false};
  ASSERT_TRUE(port.Post(connection, [&] {
    OnlineSessions().RegisterSession(guid, "Shop01", "01", "PC-" + guid, "10.0.0.9", "user", false);
    done = true;
  }));
  ASSERT_TRUE(ProcessEventsUntil([&] { return done.load(); }));
}

// Scans a snapshot of the online table for the GUID; true on the first match.
bool Online(const std::string& guid) {
  for (const OnlineSession& session : OnlineSessions().Snapshot()) {
    if (session.guid == guid) return true;
  }
  return false;
}

TEST_F(SocketFormTest, AForcedDisconnectTakesItsLoginsOutOfTheOnlineTable) {
  const auto clients = OnePortWithClients(FreeLowPort(), 3);
  const std::vector<transport::ConnectionRow> rows = Port(0).Connections();
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::string> guids = {"{forced-a}", "{forced-b}", "{forced-c}"};
  // Each of the three connections gets its own login, matched by the connectionId in the
  // dispatcher's row.
  for (std::size_t i = 0; i < 3; ++i) LogInOverConnection(Port(0), rows[i].connectionId, guids[i]);
  for (const std::string& guid : guids) ASSERT_TRUE(Online(guid)) << guid;

  // "断开选中连接" on one row takes that client's login away, only that one.
  QTreeWidget* list = Connections();
  // Selects exactly the row whose stored connection id, the Qt::UserRole data of column 0, belongs
  // to the first login, and clears every other row's selection.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    list->topLevelItem(i)->setSelected(list->topLevelItem(i)->data(0, Qt::UserRole).toULongLong() ==
                                       rows[0].connectionId);
  }
  boxes_->QueueAnswer(MessageAnswer::Yes);
  Action("DisconnectAction")->trigger();
  EXPECT_FALSE(Online(guids[0]));
  EXPECT_TRUE(Online(guids[1]));
  EXPECT_TRUE(Online(guids[2]));

  // Applying a change with "Yes" ends the others, and their logins with them.
  ASSERT_TRUE(WaitForRows(2));
  TypeInto(Field("Timeout"), "30");
  boxes_->QueueAnswer(MessageAnswer::Yes);
  // Yes to the force question closes the two remaining connections while the timeout of 30 is
  // applied, and their sessions leave the table with them.
  Action("ApplyAction")->trigger();
  EXPECT_EQ(Port(0).Settings().timeout, 30);
  EXPECT_FALSE(Online(guids[1]));
  EXPECT_FALSE(Online(guids[2]));
}

TEST_F(SocketFormTest, BadFieldsAreReportedAndChangeNothing) {
  struct Case {
    const char* field;
    std::string text;
    std::string message;
  };
  const int port = FreeLowPort();
  ConfigurePorts({port});
  Form();
  const transport::PortSettings before = Port(0).Settings();
  // Bounds as the messages give them: PortNo 1 to 32767, ThreadSize 0 to 1000, Timeout 0 to 32767.
  // Text that is not an integer, the empty field included, gets the integer message instead.
  const std::vector<Case> cases = {
      {"PortNo", "abc", "'abc' is not a valid integer value"},
      {"PortNo", "", "'' is not a valid integer value"},
      {"PortNo", "70000", "70000 不在 1 到 32767 的范围内"},
      {"PortNo", "0", "0 不在 1 到 32767 的范围内"},
      {"ThreadSize", "12x", "'12x' is not a valid integer value"},
      {"ThreadSize", "1001", "1001 不在 0 到 1000 的范围内"},
      {"Timeout", "-30", "-30 不在 0 到 32767 的范围内"},
  };
  for (const Case& c : cases) {
    TypeInto(Field(c.field), c.text);
    const std::size_t shownBefore = boxes_->Shown().size();
    Action("ApplyAction")->trigger();
    // Exactly one new box per Apply, while the running settings and the listener stay as they
    // were.
    ASSERT_EQ(boxes_->Shown().size(), shownBefore + 1) << c.field << " " << c.text;
    EXPECT_EQ(boxes_->Shown().back().text, c.message) << c.field;
    EXPECT_EQ(Port(0).Settings(), before) << c.field << " " << c.text;
    EXPECT_TRUE(Port(0).Active()) << c.field << " " << c.text;
    // Each field is put back to its running value so the next case has a single bad field; for
    // example, ThreadSize goes back to before.threadCacheSize.
    TypeInto(Field(c.field), c.field == std::string("PortNo") ? std::to_string(port)
                             : c.field == std::string("ThreadSize")
                                 ? std::to_string(before.threadCacheSize)
                                 : std::to_string(before.timeout));
  }
}

TEST_F(SocketFormTest, ABadPortFieldIsReportedOnceWhetherLeftOrApplied) {
  const int port = FreeLowPort();
  ConfigurePorts({port});
  Form().show();
  Child<QTabWidget>("Pages")->setCurrentIndex(1);
  QLineEdit* field = Field("PortNo");
  field->setFocus();
  TypeInto(field, "abc");
  QTest::keyClick(field, Qt::Key_Return);  // leaves the field's edit
  // Three chances to report 'abc' (leaving the field, Apply, ExitWindow) produce one box in all,
  // and the window stays open.
  Action("ApplyAction")->trigger();
  Form().ExitWindow();

  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].text, "'abc' is not a valid integer value");
  EXPECT_TRUE(Form().isVisible()) << "the bad value keeps the window open";
  EXPECT_EQ(Port(0).Settings().port, port);

  // Typed again, the value is reported again.
  TypeInto(field, "abd");
  Action("ApplyAction")->trigger();
  ASSERT_EQ(boxes_->Shown().size(), 2u);
  EXPECT_EQ(boxes_->Shown()[1].text, "'abd' is not a valid integer value");
  // The valid port goes back in so the window holds no bad value at teardown.
  TypeInto(field, std::to_string(port));
}

TEST_F(SocketFormTest, APortTakenByAnotherProgramIsReportedAndTheOldPortServesOn) {
  const int port = FreeLowPort();
  const int taken = FreeLowPort();
  ConfigurePorts({port});
  Form();
  // Keeps the second free port open, so the form's attempt to reopen on it fails.
  testing::PortHolder otherProgram(static_cast<std::uint16_t>(taken));
  TypeInto(Field("PortNo"), std::to_string(taken));
  Action("ApplyAction")->trigger();

  ASSERT_EQ(boxes_->Shown().size(), 1u);
  // rfind(prefix, 0) == 0 is a starts-with test; the rest of the text after the prefix is not
  // checked.
  EXPECT_EQ(boxes_->Shown()[0].text.rfind(
                "没有正确配置网络或打开端口（" + std::to_string(taken) + " ）出错: ", 0),
            0u)
      << boxes_->Shown()[0].text;
  // After the failed reopen, the dispatcher keeps its old port and still listens there, and the
  // list row still shows it.
  EXPECT_EQ(Port(0).Settings().port, port);
  EXPECT_TRUE(Port(0).Active());
  EXPECT_EQ(Port(0).ListeningPort(), port);
  EXPECT_EQ(Child<QListWidget>("PortList")->item(0)->text().toInt(), port);
  RawClient client(static_cast<std::uint16_t>(port));
  EXPECT_TRUE(WaitForRows(1));
}

TEST_F(SocketFormTest, ShowHostSwitchesTheHostColumnOfEveryRow) {
  const int port = FreeLowPort();
  ConfigurePorts({port});
  Form();
  RawClient first(static_cast<std::uint16_t>(port));
  RawClient second(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(WaitForRows(2));
  QTreeWidget* list = Connections();
  for (int i = 0; i < 2; ++i) {
    // Column 0 is the port, 1 the peer address and 2 the host name, which shows a fixed
    // placeholder while ShowHost is off.
    EXPECT_EQ(list->topLevelItem(i)->text(0).toInt(), port);
    EXPECT_EQ(list->topLevelItem(i)->text(1).toStdString(), "127.0.0.1");
    EXPECT_EQ(list->topLevelItem(i)->text(2).toStdString(), "(不能查看)") << "ShowHost is off";
  }
  // The expected name comes from LookUpHostName; when that finds nothing, the form is expected to
  // show its unknown-name text.
  const std::string looked = LookUpHostName("127.0.0.1");
  const std::string expected = looked.empty() ? "(未知)" : looked;

  Action("ShowHostAction")->trigger();
  EXPECT_TRUE(ports_->ShowHost());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(list->topLevelItem(i)->text(2).toStdString(), expected);
  }
  // A client connecting after the switch is on gets its name at once, not only the rows already
  // present.
  RawClient third(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(WaitForRows(3));
  EXPECT_EQ(list->topLevelItem(2)->text(2).toStdString(), expected) << "new rows look it up";

  // Turning it off puts the placeholder back on every row, the newer one included.
  Action("ShowHostAction")->trigger();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list->topLevelItem(i)->text(2).toStdString(), "(不能查看)");
  }
}

TEST_F(SocketFormTest, DisconnectClosesEachSelectedRowOnItsOwnPort) {
  const int first = FreeLowPort();
  const int second = FreeLowPort();
  ConfigurePorts({first, second});
  Form();
  // One client per port, so column 0 of each row tells which port it came in on.
  RawClient onFirst(static_cast<std::uint16_t>(first));
  RawClient onSecond(static_cast<std::uint16_t>(second));
  ASSERT_TRUE(WaitForRows(2));
  EXPECT_FALSE(Action("DisconnectAction")->isEnabled()) << "no row selected";

  // The first port is selected in the port list; the row chosen is the second's.
  ASSERT_EQ(Form().SelectedPort(), 0);
  QTreeWidget* list = Connections();
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    // Only the row on the second port is selected while the port list still has the first, so
    // Disconnect has to follow the row, not the port list.
    list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0).toInt() == second);
  }
  ASSERT_TRUE(Action("DisconnectAction")->isEnabled());

  boxes_->QueueAnswer(MessageAnswer::No);
  // No leaves the connection open; the question asked is the disconnect one, not the force
  // question.
  Action("DisconnectAction")->trigger();
  EXPECT_EQ(boxes_->Shown().back().text, kDisconnectQuestion);
  EXPECT_FALSE(onSecond.ClosedByServer(50ms)) << "No keeps the connection";

  boxes_->QueueAnswer(MessageAnswer::Yes);
  Action("DisconnectAction")->trigger();
  EXPECT_TRUE(onSecond.ClosedByServer(5s));
  ASSERT_TRUE(WaitForRows(1));
  // The one remaining row is the first port's client, which was never touched.
  EXPECT_EQ(list->topLevelItem(0)->text(0).toInt(), first);
  EXPECT_FALSE(onFirst.ClosedByServer(0ms));
}

TEST_F(SocketFormTest, RegisteredOnlyTakesEffectForNewConnectionsAndSaysSo) {
  ConfigurePorts({FreeLowPort()});
  Form();
  ASSERT_TRUE(Action("RegisteredAction")->isChecked()) << "the default";
  // Unchecking clears the flag on both the port list and the shared context at once; the box that
  // follows is the only feedback.
  Action("RegisteredAction")->trigger();
  EXPECT_FALSE(ports_->RegisteredOnly());
  EXPECT_FALSE(context_->registeredOnly.load());
  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].text, "改变此项设置要重新启动本程序才能生效。");
}

TEST_F(SocketFormTest, ExitAppliesPendingChangesAndSavesEveryPortAndSwitch) {
  const int port = FreeLowPort();
  ConfigurePorts({port});
  Form();
  Action("AddPortAction")->trigger();
  // The port added above is still pending at this point; Exit has to apply it before saving.
  Action("ShowHostAction")->trigger();
  Form().show();
  // Showing the form turns back to the users page, whatever page was current.
  EXPECT_EQ(Child<QTabWidget>("Pages")->currentIndex(), 0) << "showing opens the users page";
  Child<QTabWidget>("Pages")->setCurrentIndex(1);
  Action("ExitAction")->trigger();

  EXPECT_EQ(Form().result(), QDialog::Accepted);
  EXPECT_FALSE(Form().isVisible());
  EXPECT_TRUE(Port(1).Active()) << "the pending port was applied";
  // Both ports come back from the store in list order, the added one as port+1, for example 5000
  // and 5001.
  const std::vector<transport::PortSettings> saved = transport::LoadAllPortSettings(bed_.Store());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].port, port);
  EXPECT_EQ(saved[1].port, port + 1);
  EXPECT_TRUE(transport::LoadSocketSwitches(bed_.Store()).showHost);
}

TEST_F(SocketFormTest, AStoreThatCannotBeWrittenIsReportedAndThePortsServeOn) {
  const int port = FreeLowPort();
  ConfigurePorts({port});
  Form();
  // A folder where the file was: no one, root included, can write it.
  const std::filesystem::path file = bed_.Store().Path();
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  // A failed save shows up both in the result and in one box whose text starts with the fixed
  // prefix; the listening port is unaffected.
  EXPECT_FALSE(Form().SaveAllSettings());
  ASSERT_EQ(boxes_->Shown().size(), 1u);
  EXPECT_EQ(boxes_->Shown()[0].text.rfind("端口设置没有保存: ", 0), 0u) << boxes_->Shown()[0].text;
  EXPECT_TRUE(Port(0).Active());
  RawClient client(static_cast<std::uint16_t>(port));
  EXPECT_TRUE(WaitForRows(1));
}

TEST_F(SocketFormTest, ColumnHeadersSortTheRowsAsText) {
  const int first = FreeLowPort();
  const int second = FreeLowPort();
  // The higher port is configured first and its client connects first, so the rows arrive high
  // then low and an ascending sort has to reorder them.
  ConfigurePorts({second > first ? second : first, second > first ? first : second});
  Form();
  RawClient high(static_cast<std::uint16_t>(std::max(first, second)));
  ASSERT_TRUE(WaitForRows(1));
  RawClient low(static_cast<std::uint16_t>(std::min(first, second)));
  ASSERT_TRUE(WaitForRows(2));
  QTreeWidget* list = Connections();
  list->sortByColumn(0, Qt::AscendingOrder);
  EXPECT_EQ(list->topLevelItem(0)->text(0).toInt(), std::min(first, second));
  list->sortByColumn(0, Qt::DescendingOrder);
  EXPECT_EQ(list->topLevelItem(0)->text(0).toInt(), std::max(first, second));
}

}  // namespace
}  // namespace quor::console
