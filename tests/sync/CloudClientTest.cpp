// The cloud client against the cloud stand-in: what each call puts on the wire,
// how sessions open and fail, how replies in each charset are read, and how a
// slow, failing or vanished cloud ends a call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/text/Encodings.h"
#include "sync/CloudClient.h"
#include "tests/support/cloud/CloudStandIn.h"

namespace quor::sync {
namespace {

using quor::test::CloudAnswer;
using quor::test::CloudRequest;
using quor::test::CloudStandIn;

// The path of the session call; its reply supplies the session's cid ("id") and company id
// ("SelfID").
constexpr const char* kSessionPath = "/business/KEY268";
constexpr const char* kSessionReply = R"({"id":"4711","SelfID":"00002"})";

class CloudClientTest : public ::testing::Test {
 protected:
  CloudEndpoint Endpoint(int timeoutSeconds = 5) {
    CloudEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = cloud_.Port();
    endpoint.timeoutSeconds = timeoutSeconds;
    return endpoint;
  }

  // Opens a good session and clears the request log, so a test sees only its own requests. An
  // ASSERT failure here leaves only this helper; the calling test goes on.
  void OpenSession(CloudClient& client) {
    cloud_.OnPath(kSessionPath, CloudAnswer::Json(kSessionReply));
    std::string error;
    ASSERT_TRUE(client.OpenCloudSession("北京 shop", "key-1", error)) << error;
    cloud_.ClearRequests();
  }

  CloudStandIn cloud_;
};

TEST_F(CloudClientTest, ASessionTakesTheCompanyIdentifiersAndSendsItsCookieAfterwards) {
  CloudClient client(Endpoint());
  cloud_.OnPath(kSessionPath, CloudAnswer::Json(kSessionReply));
  cloud_.OnPath("/business/KEY264", CloudAnswer::Json("{}"));
  std::string error = "stale";
  // The key contains a space and the company name is partly Chinese, so the form encoding of both
  // shows in the request body.
  ASSERT_TRUE(client.OpenCloudSession("北京 shop", "key 1", error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(client.Session().cid, "4711");
  EXPECT_EQ(client.Session().companyId, "00002");
  // The cookie is compared only by its prefix; what follows the key is not fixed.
  EXPECT_EQ(client.Session().cookie.rfind("DelphiSession=BJSHOP-key 1-", 0), 0u)
      << client.Session().cookie;
  // The first call after the session sends the session's cid as its only field.
  EXPECT_EQ(client.NotifyBasicUploaded().errorText, "");

  auto requests = cloud_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  // Form encoding of the UTF-8 name: each byte of the Chinese characters becomes %XX, and spaces
  // become '+'.
  EXPECT_EQ(requests[0].body, "AppCompanyCDB=%E5%8C%97%E4%BA%AC+shop&AppCompanyKey=key+1");
  EXPECT_EQ(requests[1].path, "/business/KEY264");
  EXPECT_EQ(requests[1].body, "CID=4711");
  // Even the session request carries the cookie, so the client must build it before the first
  // POST.
  for (const CloudRequest& request : requests) {
    EXPECT_EQ(request.Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.Header("user-agent"), "Mozilla/5.0");
    EXPECT_EQ(request.Header("cookie"), client.Session().cookie);
  }
}

// Each case starts from a good session with company id "00002". A reply read as an object replaces
// the company id, with "00001" when SelfID is empty. Failures before that leave "00002".
TEST_F(CloudClientTest, AFailedSessionSaysSoAndLeavesTheClientWithoutSession) {
  struct Case {
    const char* name;
    CloudAnswer answer;
    std::string expectedError;  // the text after the fixed opening; "*" = any non-empty text
    const char* companyId;
  };
  const Case cases[] = {
      {"empty members", CloudAnswer::Json(R"({"id":"","SelfID":""})"), "", "00001"},
      {"blank id", CloudAnswer::Json(R"({"id":"  ","SelfID":"00009"})"), "", "00009"},
      {"HTTP 500", CloudAnswer::Status(500, "boom"), "HTTP/1.1 500 Internal Server Error", "00002"},
      {"not JSON", CloudAnswer::Json("<html>no</html>"), "*", "00002"},
      {"an array", CloudAnswer::Json("[1,2]"), "*", "00002"},
      {"dropped", CloudAnswer::Dropped(), "*", "00002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudClient client(Endpoint());
    // A new client per case, so no state carries over between cases.
    OpenSession(client);  // companyId "00002" from a good session first
    cloud_.OnPath(kSessionPath, c.answer);
    std::string error;
    EXPECT_FALSE(client.OpenCloudSession("shop", "bad", error));
    // kSessionFailedText comes from the client; an empty expected rest means the error is that
    // text alone.
    ASSERT_EQ(error.rfind(kSessionFailedText, 0), 0u) << error;
    std::string rest = error.substr(std::string(kSessionFailedText).size());
    if (c.expectedError == "*")
      EXPECT_NE(rest, "");
    else
      EXPECT_EQ(rest, c.expectedError);
    EXPECT_EQ(client.Session().companyId, c.companyId);
    EXPECT_FALSE(client.HasSession());
    cloud_.ClearRequests();
    // Without a session a call sends nothing and reports neither JSON nor an error text.
    CloudReply reply = client.NotifyBasicUploaded();  // no session: nothing is sent
    EXPECT_FALSE(reply.json.has_value());
    EXPECT_EQ(reply.errorText, "");
    EXPECT_TRUE(cloud_.Requests().empty());
  }
}

// Each case checks one call's path, field order and encoding against a reply with one object.
TEST_F(CloudClientTest, EachCallSendsItsFieldsInOrderAndLeavesEmptyOnesOut) {
  CloudClient client(Endpoint());
  OpenSession(client);
  struct Case {
    const char* path;
    std::function<CloudReply()> call;
    const char* body;
  };
  // The KEY263 case has an empty IfValue, so its body has no IfValue field at all. KEY267 and
  // KEY466 always send BillID=0.
  const Case cases[] = {
      {"/business/KEY262",
       [&] { return client.SetCloudColumn("tb_goods", "SelfID", "00001 00002", "ID", "9"); },
       "tableName=tb_goods&ColName=SelfID&ColValue=00001+00002&IfName=ID&IfValue=9"},
      {"/business/KEY263",
       [&] { return client.SetCloudBillColumn("tb_bill", "BillID", "12", "ID", ""); },
       "tableName=tb_bill&ColName=BillID&ColValue=12&IfName=ID"},
      {"/business/KEY265", [&] { return client.NotifyBasicDownloaded(); }, "CID=4711"},
      {"/business/KEY266", [&] { return client.FetchUnlinkedRows("tb_user_info"); },
       "tableName=tb_user_info&CID=4711"},
      {"/business/KEY267", [&] { return client.FetchBillMasters("tb_sale", "AND (a.x = 'y')"); },
       "tableName=tb_sale&CID=4711&BillID=0&SQLAnd=AND+%28a.x+%3D+%27y%27%29"},
      {"/business/KEY270", [&] { return client.NotifyBillUploaded("S", 1001); },
       "CID=4711&Table=S&BillID=1001"},
      {"/business/KEY463", [&] { return client.FetchJoinedRows("a JOIN b", "a.*, b.n"); },
       "tableName=a+JOIN+b&CID=4711&Column=a.*%2C+b.n"},
      {"/business/KEY465", [&] { return client.NotifyColorSizeDownloaded(); }, "CID=4711"},
      {"/business/KEY466",
       [&] { return client.FetchBillDetails("tb_line", "AND m=1", "ORDER BY id"); },
       "tableName=tb_line&CID=4711&BillID=0&SQLAnd=AND+m%3D1&SQLOrder=ORDER+BY+id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    cloud_.ClearRequests();
    cloud_.OnPath(c.path, CloudAnswer::Json(R"([{"id":1}])"));
    CloudReply reply = c.call();
    EXPECT_EQ(reply.errorText, "");
    ASSERT_TRUE(reply.json.has_value());
    // Proves the reply was parsed, not just received.
    EXPECT_EQ((*reply.json)[0]["id"], 1);
    auto requests = cloud_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].body, c.body);
  }
}

// Only letters, digits and * - . _ stay unencoded; a space becomes '+'. Everything else, '~'
// included, becomes %XX of its UTF-8 bytes. FormValue decoding back to the input shows nothing is
// lost.
TEST_F(CloudClientTest, TheFormKeepsOnlyLettersDigitsAndStarDashDotUnderscorePlain) {
  CloudClient client(Endpoint());
  OpenSession(client);
  cloud_.OnPath("/business/KEY262", CloudAnswer::Json("{}"));
  client.SetCloudColumn("t", "c", "aZ09*-._ ~!'()+&=%/\n中", "i", "1");
  auto requests = cloud_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            "tableName=t&ColName=c&ColValue=aZ09*-._+%7E%21%27%28%29%2B%26%3D%25%2F%0A%E4%B8%AD"
            "&IfName=i&IfValue=1");
  EXPECT_EQ(requests[0].FormValue("ColValue"), "aZ09*-._ ~!'()+&=%/\n中");
}

// The same JSON arrives labelled UTF-8, labelled GBK, labelled "gb2312" in quotes, and unlabelled
// as GBK or as UTF-8 after a byte order mark. Each must parse to the same values.
TEST_F(CloudClientTest, RepliesAreReadAsUtf8WhenTheySaySoElseAsGbk) {
  const std::string text = R"([{"name":"长城润滑油","n":2}])";
  struct Case {
    const char* name;
    CloudAnswer answer;
  };
  CloudAnswer gbkAsUtf8Label = CloudAnswer::GbkJson(text);
  gbkAsUtf8Label.contentType = "application/json; charset=\"gb2312\"";
  const Case cases[] = {
      {"declared UTF-8", CloudAnswer::Json(text)},
      {"declared GBK", CloudAnswer::GbkJson(text)},
      {"declared gb2312 in quotes", gbkAsUtf8Label},
      {"undeclared GBK", CloudAnswer::Undeclared(text::Utf8ToGbk(text))},
      {"UTF-8 with a byte order mark", CloudAnswer::Undeclared("\xEF\xBB\xBF" + text)},
  };
  CloudClient client(Endpoint());
  OpenSession(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.OnPath("/business/KEY266", c.answer);
    CloudReply reply = client.FetchUnlinkedRows("tb_goods");
    EXPECT_EQ(reply.errorText, "");
    ASSERT_TRUE(reply.json.has_value());
    EXPECT_EQ((*reply.json)[0]["name"], "长城润滑油");
    EXPECT_EQ((*reply.json)[0]["n"], 2);
  }
}

TEST_F(CloudClientTest, ShortGbkNamesWithoutACharsetAreReadAsGbkThoughTheyLookLikeUtf8) {
  CloudClient client(Endpoint());
  OpenSession(client);
  for (const char* name : {"小", "台", "瓶", "双", "只", "支", "片", "桶", "双只", "瓶片"}) {
    SCOPED_TRACE(name);
    const std::string body = text::Utf8ToGbk(std::string(R"([{"name":")") + name + "\"}]");
    ASSERT_TRUE(text::IsValidUtf8(body));  // the bytes alone cannot tell
    for (const char* contentType : {"text/html", "application/json", "text/plain; charset=GBK"}) {
      CloudAnswer answer = CloudAnswer::Undeclared(body);
      answer.contentType = contentType;
      cloud_.OnPath("/business/KEY266", answer);
      CloudReply reply = client.FetchUnlinkedRows("tb_size_info");
      ASSERT_TRUE(reply.json.has_value()) << contentType;
      EXPECT_EQ((*reply.json)[0]["name"], name) << contentType;
    }
  }
}

// Unparseable or too deeply nested JSON yields no json. The error text stays empty, so a parse
// failure is not reported as a transport error.
TEST_F(CloudClientTest, BadRepliesGiveNoReplyObject) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"not JSON", "Internal error"},
      {"truncated", R"([{"a":)"},
      {"empty", ""},
      {"nested too deep", std::string(5000, '[') + std::string(5000, ']')},
  };
  CloudClient client(Endpoint());
  OpenSession(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.OnPath("/business/KEY266", CloudAnswer::Json(c.body));
    CloudReply reply = client.FetchUnlinkedRows("tb_goods");
    EXPECT_FALSE(reply.json.has_value());
    EXPECT_EQ(reply.errorText, "");
  }
}

TEST_F(CloudClientTest, AReplyBeyondTheBoundEndsTheCallWithAnError) {
  CloudClient client(Endpoint());
  OpenSession(client);
  // The string alone is kMaxCloudReplyBytes long, so the whole body exceeds the bound by the four
  // quote and bracket bytes.
  cloud_.OnPath("/business/KEY266",
                CloudAnswer::Json("[\"" + std::string(kMaxCloudReplyBytes, 'x') + "\"]"));
  CloudReply reply = client.FetchUnlinkedRows("tb_goods");
  EXPECT_FALSE(reply.json.has_value());
  EXPECT_NE(reply.errorText.find("larger than"), std::string::npos) << reply.errorText;
}

// With a 1 s time-out, a 4 s answer, a dropped connection and HTTP 503 must each end the call
// within 3 s, with an error text and no JSON.
TEST_F(CloudClientTest, ASlowOrVanishedCloudEndsTheCallWithAnErrorText) {
  CloudClient client(Endpoint(1));
  OpenSession(client);
  struct Case {
    const char* name;
    CloudAnswer answer;
  };
  const Case cases[] = {
      {"slower than the time-out", CloudAnswer::Slow(std::chrono::seconds(4), "{}")},
      {"dropped", CloudAnswer::Dropped()},
      {"HTTP 503", CloudAnswer::Status(503)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.OnPath("/business/KEY264", c.answer);
    auto started = std::chrono::steady_clock::now();
    CloudReply reply = client.NotifyBasicUploaded();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_NE(reply.errorText, "");
    EXPECT_FALSE(reply.json.has_value());
  }
}

// For every changing call, a stale kept-alive connection that drops the request must give an
// error, not a second send. Exactly one request may reach the path.
TEST_F(CloudClientTest, AChangeIsSentOnceWhenTheCloudDropsAKeptAliveConnection) {
  CloudClient client(Endpoint());
  struct Case {
    const char* path;
    std::function<CloudReply()> call;
  };
  const Case cases[] = {
      {"/business/KEY262", [&] { return client.SetCloudColumn("t", "SelfID", "1", "ID", "9"); }},
      {"/business/KEY263", [&] { return client.SetCloudBillColumn("t", "BillID", "1", "n", "9"); }},
      {"/business/KEY264", [&] { return client.NotifyBasicUploaded(); }},
      {"/business/KEY265", [&] { return client.NotifyBasicDownloaded(); }},
      {"/business/KEY270", [&] { return client.NotifyBillUploaded("B", 106); }},
      {"/business/KEY465", [&] { return client.NotifyColorSizeDownloaded(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A reading call leaves a kept-alive connection behind; the cloud then
    // drops the connection that carries the change without answering.
    OpenSession(client);
    cloud_.OnPath("/business/KEY266", CloudAnswer::Json("[]"));
    ASSERT_EQ(client.FetchUnlinkedRows("tb_goods").errorText, "");
    std::atomic<int> seen{0};
    cloud_.OnPath(c.path, [&](const CloudRequest&) {
      return ++seen == 1 ? CloudAnswer::Dropped() : CloudAnswer::Json("{}");
    });
    cloud_.ClearRequests();
    CloudReply reply = c.call();
    EXPECT_NE(reply.errorText, "");
    EXPECT_EQ(cloud_.RequestsTo(c.path).size(), 1u);
  }
}

// The time-out (30 s) and the slow answer (20 s) both exceed the 5 s bound, so only the abort flag
// can end the call in time.
TEST_F(CloudClientTest, AStopEndsACallThatWaitsForTheCloud) {
  CloudClient client(Endpoint(30));
  OpenSession(client);
  std::atomic<bool> stop{false};
  client.SetAbortFlag(&stop);
  cloud_.OnPath("/business/KEY264", CloudAnswer::Slow(std::chrono::seconds(20), "{}"));
  std::thread stopper([&] {
    // Sets the flag only once the request has arrived, so the stop hits a call already waiting;
    // the 10 s wait keeps the thread from hanging.
    if (cloud_.WaitForRequests(1, std::chrono::seconds(10))) stop = true;
  });
  auto started = std::chrono::steady_clock::now();
  CloudReply reply = client.NotifyBasicUploaded();
  // Joined before the checks, so stop is settled and the thread is gone on every path.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(reply.errorText, "");
  cloud_.ClearRequests();
  // While the flag stays set, later calls fail at once without sending anything.
  EXPECT_NE(client.NotifyBasicUploaded().errorText, "");  // none is sent while stopping
  EXPECT_TRUE(cloud_.Requests().empty());
}

TEST_F(CloudClientTest, NoHostMeansNoRequestAndAnErrorText) {
  CloudEndpoint endpoint = Endpoint();
  endpoint.host.clear();
  CloudClient client(endpoint);
  cloud_.OnPath(kSessionPath, CloudAnswer::Json(kSessionReply));
  std::string error;
  EXPECT_FALSE(client.OpenCloudSession("shop", "key", error));
  EXPECT_EQ(error.rfind(kSessionFailedText, 0), 0u);
  EXPECT_TRUE(cloud_.Requests().empty());
}

TEST_F(CloudClientTest, ANumericCompanyIdentifierIsTakenAsText) {
  CloudClient client(Endpoint());
  // A numeric id is taken as its decimal text, and a null SelfID gives the default company id
  // "00001".
  cloud_.OnPath(kSessionPath, CloudAnswer::Json(R"({"id":815,"SelfID":null})"));
  std::string error;
  ASSERT_TRUE(client.OpenCloudSession("shop", "key", error));
  EXPECT_EQ(client.Session().cid, "815");
  EXPECT_EQ(client.Session().companyId, "00001");
}

}  // namespace
}  // namespace quor::sync
