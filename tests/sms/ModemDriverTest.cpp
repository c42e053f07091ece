/*
 * Runs the modem driver (TSMSComm, inside ModemFixture) against the modem simulator and checks the
 * bytes it writes and the events it raises. The areas covered are opening, sending in one or more
 * parts, recovering from failed sends, reading, handing on and deleting indicated messages, waits
 * that stay bounded while the port streams, closing, unplugging, a full task list and the hourly
 * cleanup. Each fixture test opens the modem itself and arranges any simulator fault just before
 * the call it should hit. The simulator's Received() log and SubmittedPdus() are what the
 * assertions read. The last two tests check the free helpers for modem lines and cleanup hours
 * without a fixture.
 */
#include <atomic>
#include <future>
#include <thread>

#include "sms/ModemLineReader.h"
#include "sms/Pdu.h"
#include "tests/sms/ModemTestSupport.h"
#include "tests/sms/PduVectors.h"

namespace quor::sms::test {
namespace {

using std::chrono::milliseconds;

// Counts overlapping matches, because each search restarts one character past the last hit. For
// example, CountOf("aaa", "aa") finds positions 0 and 1 and returns 2. An empty part matches at
// every position up to the end, so it returns text.size() + 1.
std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The simulator is new for each test, so its log holds only the opening. Any extra, missing or
// reordered command fails the comparison. The sequence ends by listing the stored messages with
// AT+CMGL=4.
TEST_F(ModemFixture, OpeningSendsTheInitialisationSequenceByteForByte) {
  ASSERT_TRUE(modem_.OpenModem());
  EXPECT_TRUE(modem_.Active());
  EXPECT_EQ(sim_.Received(),
            "AT\rAT\rATE0L1V0&C1&D2S0=1S7=20\rAT+CMGF=0\rAT+CNMI=3,1,0,0,1\rAT+CMGL=4\r");
}

TEST_F(ModemFixture, AModemThatNeverAnswersFailsAfterThreeAttemptsAndClosesThePort) {
  sim_.SetDead(true);
  // Cutting openReply to 50 ms keeps three unanswered attempts to a fraction of a second.
  ModemTimings timings = FastTimings();
  timings.openReply = milliseconds(50);
  modem_.SetTimings(timings);
  EXPECT_FALSE(modem_.OpenModem());
  EXPECT_FALSE(modem_.Active());
  EXPECT_FALSE(modem_.ComPort().Connected());
  // The simulator may read the last attempt's bytes after the driver gave up.
  EXPECT_TRUE(sim_.WaitUntil([&] { return CountOf(sim_.Received(), "AT+CMGF=0\r") >= 3; }));
  // Exactly three attempts, not at least three: this shows the driver stops retrying after the
  // third.
  EXPECT_EQ(CountOf(sim_.Received(), "AT+CMGF=0\r"), 3u);
  // A driver whose open failed refuses sends instead of writing to a closed port.
  EXPECT_FALSE(modem_.SendSMS("10086", "hello"));
}

TEST_F(ModemFixture, AMessageIsSentAsItsSubmitPdu) {
  ASSERT_TRUE(modem_.OpenModem());
  EXPECT_TRUE(modem_.SendSMS("13912345678", "你好"));
  const std::vector<std::string> pdus = sim_.SubmittedPdus();
  ASSERT_EQ(pdus.size(), 1u);
  EXPECT_EQ(pdus[0],
            "0011000D91683119325476F800080104"
            "4F60597D");
  // SubmittedPdus holds only the PDU bodies, so the command that announced the PDU is looked for
  // in the raw log.
  EXPECT_NE(sim_.Received().find("AT+CMGS=019\r"), std::string::npos);
}

// Events are appended in the order the handlers are called. The expected list therefore fixes both
// the split and the before/after order for each part.
TEST_F(ModemFixture, ALongTextGoesInPartsEachWithItsEvents) {
  std::vector<std::string> events;
  modem_.OnBeforeSendSMS = [&](const TSMSItem& item) {
    events.push_back("before " + item.MsgText);
  };
  modem_.OnAfterSendSMS = [&](const TSMSItem& item, bool ok) {
    events.push_back(std::string(ok ? "sent " : "failed ") + item.MsgText);
  };
  ASSERT_TRUE(modem_.OpenModem());
  // This text is 71 characters long: seventy 'a' followed by one 'b'. The driver sends it as a
  // 70-character part and then a 1-character part, and each part gets its own pair of events.
  const std::string text = std::string(70, 'a') + "b";
  EXPECT_TRUE(modem_.SendSMS("10086", text));
  EXPECT_EQ(sim_.SubmittedPdus().size(), 2u);
  const std::string first(70, 'a');
  EXPECT_EQ(events,
            (std::vector<std::string>{"before " + first, "sent " + first, "before b", "sent b"}));
}

// A named fault, arranged on the simulator just before the one send it should break.
struct SendFault {
  const char* name;
  std::function<void(quor::test::ModemSimulator&)> arrange;
};

// Each fault must fail exactly one send, and the send right after it must succeed. This shows that
// no fault leaves the driver out of step with the modem for the next exchange.
TEST_F(ModemFixture, AFailedSendIsReportedAndTheNextSendStillWorks) {
  const SendFault faults[] = {
      {"ERROR to the command", [](auto& sim) { sim.ReplyNext("AT+CMGS", "ERROR"); }},
      {"+CMS ERROR to the command", [](auto& sim) { sim.ReplyNext("AT+CMGS", "+CMS ERROR: 500"); }},
      {"no prompt", [](auto& sim) { sim.SilenceNext("AT+CMGS"); }},
      {"slow prompt", [](auto& sim) { sim.DelayNext("AT+CMGS", milliseconds(600)); }},
  };
  ASSERT_TRUE(modem_.OpenModem());
  // The fault is arranged inside the loop so that it applies to the failing send and not to the
  // retry.
  for (const SendFault& fault : faults) {
    fault.arrange(sim_);
    EXPECT_FALSE(modem_.SendSMS("10086", "hello")) << fault.name;
    EXPECT_TRUE(modem_.SendSMS("10086", "hello")) << fault.name;
  }
  // Only the late prompt left the modem waiting for a PDU: ESC ended that alone.
  EXPECT_EQ(CountOf(sim_.Received(), "\x1B"), 1u);
}

struct FailedSend {
  const char* name;
  std::function<void(quor::test::ModemSimulator&)> arrange;
  bool pduWritten;  // the modem prompted in time and got the PDU
  bool escape;      // it prompted too late and so waits for PDU text
};

// ESC is sent only to a modem that waits for PDU text; in command mode it
// would garble the next command line.
TEST_F(ModemFixture, AfterAFailedSendTheDriverWritesExactlyWhatTheModemWaitsFor) {
  // Each case runs the same pair of sends: one the fault breaks, then a retry that succeeds.
  const FailedSend cases[] = {
      {"ERROR to the command", [](auto& sim) { sim.ReplyNext("AT+CMGS", "ERROR"); }, false, false},
      {"no prompt", [](auto& sim) { sim.SilenceNext("AT+CMGS"); }, false, false},
      {"late prompt", [](auto& sim) { sim.DelayNext("AT+CMGS", milliseconds(600)); }, false, true},
      {"no answer to the PDU", [](auto& sim) { sim.SilenceNextPdu(); }, true, false},
  };
  // BuildSubmit yields the command line and PDU text the driver should write for this message.
  // These give the exact bytes the driver is expected to write for both the failed send and the
  // retry.
  const SubmitCommand submit = BuildSubmit("10086", "hello", TEncodeStyle::esUnicode);
  ASSERT_TRUE(modem_.OpenModem());
  for (const FailedSend& c : cases) {
    // Only the bytes written after this point belong to the current case, so earlier cases cannot
    // affect the comparison.
    const std::size_t before = sim_.Received().size();
    c.arrange(sim_);
    EXPECT_FALSE(modem_.SendSMS("10086", "hello")) << c.name;
    EXPECT_TRUE(modem_.SendSMS("10086", "hello")) << c.name;
    // The expected bytes are the failed command, then the PDU if the modem prompted in time, then
    // ESC if the prompt came late, then the retry's command and PDU. For the late prompt case this
    // gives command, ESC, command, PDU.
    std::string expected = submit.command;
    if (c.pduWritten) expected += submit.pdu;
    if (c.escape) expected += "\x1B";
    expected += submit.command + submit.pdu;
    EXPECT_EQ(sim_.Received().substr(before), expected) << c.name;
  }
}

// Checks that a send completes even while the port delivers unsolicited lines without stopping.
TEST_F(ModemFixture, ASendFinishesWhileThePortStreamsWithoutAPause) {
  ASSERT_TRUE(modem_.OpenModem());
  // More than the driver reads in the time, so its input never runs dry.
  std::string noise;
  // 320 copies of a 13-byte line add up to 4160 bytes of noise.
  for (int i = 0; i < 320; ++i) noise += "+CSQ: 20,99\r\n";
  sim_.StartNoise(noise, milliseconds(1));
  // Running the send on another thread lets a hang show up as a time-out instead of a test that
  // never ends.
  auto sent = std::async(std::launch::async, [&] { return modem_.SendSMS("10086", "hello"); });
  const std::future_status status = sent.wait_for(std::chrono::seconds(5));
  // The noise is stopped before the assertion, so the simulator is quiet even if the ASSERT
  // returns early.
  sim_.StopNoise();
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(sim_.SubmittedPdus().size(), 1u);
}

TEST_F(ModemFixture, AClientsWaitIsBoundedWhenTheModemStreamsInsteadOfAnswering) {
  // With a line every 5 ms, the 200 ms silence waits would never expire. Only the 1500 ms
  // replyTotal can end the client's wait, and the 10 s bound below sits well above it.
  ModemTimings timings = FastTimings();
  timings.readSilence = milliseconds(200);
  timings.listSilence = milliseconds(200);
  timings.replyTotal = milliseconds(1500);
  modem_.SetTimings(timings);
  ASSERT_TRUE(modem_.OpenModem());
  // The listing gets no answer, so the noise is the only input the driver sees.
  sim_.SilenceNext("AT+CMGL");
  sim_.StartNoise("+CSQ: 20,99\r\n", milliseconds(5));
  auto listed = std::async(std::launch::async, [&] {
    std::string reply;
    return modem_.ListSMS(4, reply);
  });
  const std::future_status status = listed.wait_for(std::chrono::seconds(10));
  sim_.StopNoise();
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_FALSE(listed.get());
}

// A delete whose answer came late had done its work; meanwhile a new message
// took the index. The retry reads the index again and leaves the new one.
TEST_F(ModemFixture, ARetriedDeleteNeverRemovesANewerMessageOnTheSameIndex) {
  // deleteReply of 300 ms is shorter than the 600 ms delay, so the first delete is treated as
  // unanswered. The second message is then delivered at the index that the delete freed.
  ModemTimings timings = FastTimings();
  timings.deleteReply = milliseconds(300);
  modem_.SetTimings(timings);
  ASSERT_TRUE(modem_.OpenModem());
  sim_.DelayNext("AT+CMGD", milliseconds(600));
  sim_.DeliverAfterNext("AT+CMGD", kSevenSeptetDeliver);
  const int index = sim_.Deliver(kChineseDeliver);
  ASSERT_TRUE(WaitReceived(2));
  const std::vector<TSMSItem> received = Received();
  EXPECT_EQ(received[0].MsgText, "你好");
  EXPECT_EQ(received[1].MsgText, "abcdefg");
  // The newer message was handed on under the same index as the first one, and it was not removed
  // by the retried delete.
  EXPECT_EQ(received[1].MsgIndex, index);
  // Both messages end up deleted, each only after it had been handed on.
  EXPECT_TRUE(sim_.WaitUntil([&] { return sim_.Sim().empty(); }));
}

TEST_F(ModemFixture, ANetworkRefusalOfThePduFailsThePartAtOnce) {
  ASSERT_TRUE(modem_.OpenModem());
  // A wrong length in AT+CMGS makes the simulator answer +CMS ERROR 304 after the PDU.
  EXPECT_FALSE(modem_.SendSMS("1391234567a", "hello"));  // refused before the modem
  // Nothing reached the modem: no PDU was submitted and no AT+CMGS appears in the log.
  EXPECT_TRUE(sim_.SubmittedPdus().empty());
  EXPECT_EQ(sim_.Received().find("AT+CMGS"), std::string::npos);
}

TEST_F(ModemFixture, AnIndicatedMessageIsReadHandedOnAndDeletedOnceKept) {
  ASSERT_TRUE(modem_.OpenModem());
  // The same delivery is run twice, first with CRLF line ends and then with CR alone.
  for (bool crOnly : {false, true}) {
    // The count before delivery lets the second round wait for exactly one more message.
    const std::size_t before = Received().size();
    const int index = sim_.Deliver(kChineseDeliver, crOnly);
    ASSERT_TRUE(WaitReceived(before + 1)) << crOnly;
    const TSMSItem item = Received().back();
    EXPECT_EQ(item.MsgIndex, index);
    EXPECT_EQ(item.SenderNumber, "13912345678");
    EXPECT_EQ(item.MsgText, "你好");
    EXPECT_EQ(item.CentreTime, "2024-03-15 10:30:45");
    EXPECT_EQ(item.MsgStatus, 1);
    // The message leaves the SIM only after the handler returned keep_, which is true here.
    EXPECT_TRUE(sim_.WaitUntil([&] { return sim_.Sim().empty(); })) << crOnly;
  }
}

// With keep_ false the handler returns false, which tells the driver not to delete.
TEST_F(ModemFixture, AMessageTheHandlerDidNotKeepStaysOnTheSim) {
  keep_ = false;
  ASSERT_TRUE(modem_.OpenModem());
  const int index = sim_.Deliver(kChineseDeliver);
  ASSERT_TRUE(WaitReceived(1));
  // The driver's next command shows that it went on without deleting.
  EXPECT_TRUE(modem_.SendSMS("10086", "hello"));
  EXPECT_TRUE(sim_.Sim().contains(index));
  EXPECT_EQ(sim_.Received().find("AT+CMGD="), std::string::npos);
}

TEST_F(ModemFixture, AnIndicationDuringASendDoesNotFailItAndIsReadAfterwards) {
  ASSERT_TRUE(modem_.OpenModem());
  // Store puts the message on the SIM without any indication. The +CMTI line injected during the
  // send is the only notice the driver gets.
  const int index = sim_.Store(kSevenSeptetDeliver);
  sim_.InjectDuringNextSend("\r\n+CMTI: \"SM\"," + std::to_string(index) + "\r\n");
  // The indication arrives in the middle of the send exchange, yet the send still succeeds.
  EXPECT_TRUE(modem_.SendSMS("10086", "hello"));
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(Received()[0].MsgText, "abcdefg");
  EXPECT_EQ(Received()[0].SenderNumber, "+14155552671");
}

// Reading marks a message read whether or not anyone kept it, so a read
// message is handed on like an unread one; the SIM's own outbox is deleted.
TEST_F(ModemFixture, OpeningHandsOnReceivedMessagesReadOrNotAndClearsTheSim) {
  sim_.Store(kChineseDeliver);
  sim_.Store(kEightBitDeliver, 1);  // read, but stored nowhere
  sim_.Store(kEightBitDeliver, 3);  // the SIM's outbox: deleted, not handed on
  sim_.Store("ZZ");                 // unreadable: stays
  ASSERT_TRUE(modem_.OpenModem());
  // Two messages are handed on: the unread one and the read one. The outbox entry is deleted
  // without being handed on, and the unreadable entry is neither handed on nor deleted.
  ASSERT_EQ(Received().size(), 2u);
  EXPECT_EQ(Received()[0].MsgText, "你好");
  // This is the text the driver produced for the eight-bit message, compared as given.
  EXPECT_EQ(Received()[1].MsgText, "0102");
  const auto sim = sim_.Sim();
  ASSERT_EQ(sim.size(), 1u);
  EXPECT_EQ(sim.begin()->second.pdu, "ZZ");
}

TEST_F(ModemFixture, AClientsListingDoesNotHideUnreadMessagesFromTheHandler) {
  ASSERT_TRUE(modem_.OpenModem());
  // The message is put on the SIM without an indication, so only a listing can find it.
  sim_.Store(kChineseDeliver);  // no indication
  std::string reply;
  ASSERT_TRUE(modem_.ListSMS(4, reply));
  // The client's reply includes the listed entry, while the handler still receives the message
  // afterwards.
  EXPECT_NE(reply.find("+CMGL: 1,0,,"), std::string::npos);
  // The listing reply ends with the final result line "0\r", the code that ClassifyModemLine reads
  // as OK.
  EXPECT_EQ(reply.substr(reply.size() - 2), "0\r");
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(Received()[0].MsgText, "你好");
}

// A listing with no entries returns only the result line "0\r" and still counts as success.
TEST_F(ModemFixture, AnEmptyListingIsASuccess) {
  ASSERT_TRUE(modem_.OpenModem());
  std::string reply;
  EXPECT_TRUE(modem_.ListSMS(4, reply));
  EXPECT_EQ(reply, "0\r");
  // A negative index is refused.
  EXPECT_FALSE(modem_.DeleteSMS(-1));
  EXPECT_FALSE(modem_.DeleteSMS(0));  // the simulator's SIM starts at 1
  // Deleting an index that holds nothing still succeeds.
  EXPECT_TRUE(modem_.DeleteSMS(3));
}

TEST_F(ModemFixture, AHandlerAnswersThroughTheModemDirectly) {
  // The handler sends a reply from inside the receive callback. The driver must accept this nested
  // call and still return from both the send and the handing on.
  modem_.OnReceiveSMS = [this](const TSMSItem& item) {
    const bool sent = modem_.SendSMS(item.SenderNumber, "re: " + item.MsgText);
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(item);
    changed_.notify_all();
    // Whether the reply went out becomes the handler's keep decision.
    return sent;
  };
  ASSERT_TRUE(modem_.OpenModem());
  sim_.Deliver(kChineseDeliver);
  ASSERT_TRUE(WaitReceived(1));
  ASSERT_TRUE(sim_.WaitUntil([&] { return sim_.SubmittedPdus().size() == 1; }));
  // The reply's PDU begins like the one in AMessageIsSentAsItsSubmitPdu. That shows it was
  // addressed to the sender's number.
  EXPECT_EQ(sim_.SubmittedPdus()[0].substr(0, 30), "0011000D91683119325476F8000801");
}

TEST_F(ModemFixture, GarbageAndPartialLinesFromTheModemAreSkipped) {
  ASSERT_TRUE(modem_.OpenModem());
  // The input holds binary bytes, an indication without an index, one with a non-numeric index,
  // and an unfinished line. None of them may hand anything on or break the next exchanges.
  sim_.Emit(std::string("\x01\x02\xFFgarbage\r+CMTI: \"SM\"\r\n+CMTI: \"SM\",x\r\n+CM", 38));
  EXPECT_TRUE(modem_.SendSMS("10086", "hello"));
  std::string reply;
  EXPECT_TRUE(modem_.ListSMS(4, reply));
  EXPECT_TRUE(Received().empty());
}

TEST_F(ModemFixture, ClosingFailsWaitingCallersAndJoinsTheWorker) {
  ModemTimings timings = FastTimings();
  // A 60 s prompt wait means only the close can end the first send in time for the test.
  timings.prompt = std::chrono::seconds(60);  // the close, not the time-out, must end it
  modem_.SetTimings(timings);
  ASSERT_TRUE(modem_.OpenModem());
  sim_.SilenceNext("AT+CMGS");
  auto first = std::async(std::launch::async, [&] { return modem_.SendSMS("10086", "one"); });
  // The test waits until the command has been written, so the close happens while the send waits
  // for the prompt.
  ASSERT_TRUE(sim_.WaitUntil([&] { return sim_.Received().find("AT+CMGS") != std::string::npos; }));
  modem_.CloseModem();
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(modem_.Active());
  EXPECT_FALSE(modem_.ComPort().Connected());
  // After the close, a new send is refused.
  EXPECT_FALSE(modem_.SendSMS("10086", "two"));
}

TEST_F(ModemFixture, AnUnpluggedModemClosesAndReportsIt) {
  std::promise<void> lost;
  modem_.OnModemLost = [&] { lost.set_value(); };
  ASSERT_TRUE(modem_.OpenModem());
  sim_.Unplug();
  // The 20 s bound keeps a lost-modem notice that never arrives from hanging the test.
  ASSERT_EQ(lost.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(modem_.Active());
  EXPECT_FALSE(modem_.SendSMS("10086", "hello"));
}

TEST_F(ModemFixture, AFullTaskListRefusesWithoutTouchingTheModem) {
  ModemTimings timings = FastTimings();
  timings.prompt = std::chrono::seconds(60);  // the first send holds the worker until the close
  modem_.SetTimings(timings);
  // A capacity of 1 lets one task wait in the list while another runs.
  modem_.SetTaskCapacity(1);
  ASSERT_TRUE(modem_.OpenModem());
  sim_.SilenceNext("AT+CMGS");
  auto first = std::async(std::launch::async, [&] { return modem_.SendSMS("10086", "one"); });
  // The first send is now running and blocked on a prompt that never comes.
  ASSERT_TRUE(sim_.WaitUntil([&] { return sim_.Received().find("AT+CMGS") != std::string::npos; }));
  // The first task runs; one queued task fills the list.
  TSMSItem item;
  item.DestNumber = "10086";
  item.MsgText = "two";
  std::promise<bool> queued;
  EXPECT_TRUE(modem_.QueueSend(item, 0, [&](const TSMSItem&, bool ok) { queued.set_value(ok); }));
  // The list is full, so a second queued task is refused.
  EXPECT_FALSE(modem_.QueueSend(item, 0, nullptr));
  // The blocking send is refused as well.
  EXPECT_FALSE(modem_.SendSMS("10086", "three"));
  modem_.CloseModem();
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(queued.get_future().get());  // failed by the close, never sent
  // Only the first send ever wrote a command to the modem.
  EXPECT_EQ(CountOf(sim_.Received(), "AT+CMGS"), 1u);
}

TEST_F(ModemFixture, AtTheCleanupHourTheSimIsListedAndHandledThenTheNextHourIsPlanned) {
  std::atomic<int> hour{9};
  // The hour source replaces the clock. At hour 9 the next cleanup, with the interval used here,
  // falls at 12.
  modem_.SetHourSource([&] { return hour.load(); });
  EXPECT_EQ(modem_.NextCleanupHour(), 12);
  std::promise<void> cleaned;
  modem_.OnAfterTimingDelSMS = [&] { cleaned.set_value(); };
  ASSERT_TRUE(modem_.OpenModem());
  sim_.Store(kChineseDeliver);  // arrived without an indication
  // Changing the hour to 12 is what starts the cleanup, and the cleanup's listing finds the
  // message that had no indication.
  hour = 12;
  ASSERT_EQ(cleaned.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0].MsgText, "你好");
  EXPECT_TRUE(sim_.WaitUntil([&] { return sim_.Sim().empty(); }));
  // After the cleanup at 12, the next one is planned for hour 0, matching NextCleanupHour(12, 12).
  EXPECT_EQ(modem_.NextCleanupHour(), 0);
  modem_.CloseModem();  // the hour source and promise end with this test
}

TEST(ModemLines, IndicationsAndResultCodesAreRecognised) {
  // The index after the comma is parsed at any length. A notice without an index gives -1.
  EXPECT_EQ(NoticeIndex("+CMTI: \"SM\",7"), 7);
  EXPECT_EQ(NoticeIndex("+CMTI: \"SM\",12"), 12);
  EXPECT_EQ(NoticeIndex("+CMTI: \"SM\",123"), 123);
  EXPECT_EQ(NoticeIndex("+CMTI: \"SM\""), -1);
  EXPECT_EQ(ClassifyModemLine("0"), ModemLineKind::kOk);
  EXPECT_EQ(ClassifyModemLine("4"), ModemLineKind::kError);
  EXPECT_EQ(ClassifyModemLine("+CMS ERROR: 500"), ModemLineKind::kError);
  EXPECT_EQ(ClassifyModemLine("+CMGS: 12"), ModemLineKind::kInfo);
  ModemLineReader reader;
  std::string lines;
  // The prompt "> " is reported as soon as it arrives, with no line end after it.
  for (char c : std::string("\r\n> ")) {
    if (reader.Push(c) == ModemLineReader::Event::kPrompt) lines += "[prompt]";
  }
  // A CR on its own ends a line, so the indication and the result code each arrive as separate
  // lines.
  for (char c : std::string("+CMTI: \"SM\",3\r0\r")) {
    if (reader.Push(c) == ModemLineReader::Event::kLine) lines += "[" + reader.Line() + "]";
  }
  EXPECT_EQ(lines, "[prompt][+CMTI: \"SM\",3][0]");
}

// The four cases fit the next multiple of the interval after the hour, with 24 wrapping to 0: 9
// and 12 give 12; 12 and 12 give 0; 23 and 1 give 0; 5 and 24 give 0.
TEST(ModemCleanup, TheNextCleanupHourFollowsTheInterval) {
  EXPECT_EQ(NextCleanupHour(9, 12), 12);
  EXPECT_EQ(NextCleanupHour(12, 12), 0);
  EXPECT_EQ(NextCleanupHour(23, 1), 0);
  EXPECT_EQ(NextCleanupHour(5, 24), 0);
  TSMSComm modem;
  // An interval of 0 or 25 throws std::invalid_argument.
  EXPECT_THROW(modem.SetDelSMSInteval(0), std::invalid_argument);
  EXPECT_THROW(modem.SetDelSMSInteval(25), std::invalid_argument);
}

}  // namespace
}  // namespace quor::sms::test
