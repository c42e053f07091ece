// Files below the program folder as clients reach them: the six file
// commands, a folder's listing, the Windows spelling of paths, and every path
// that would leave the program folder refused without touching the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "platform/com/SafeArray.h"
#include "platform/text/Encodings.h"
#include "remote/ClientPath.h"
#include "tests/support/files/TempFolder.h"

namespace quor::testing {
namespace {

namespace fs = std::filesystem;
using com::Variant;

// Every entry below `root`, for before-and-after comparisons.
std::set<std::string> Tree(const fs::path& root) {
  // Paths are stored relative to root, so two snapshots of one folder compare equal. A symlink to
  // a folder is listed but not descended into, because the iterator is built without
  // follow_directory_symlink.
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(entry.path().lexically_relative(root).string());
  }
  return entries;
}

// Wraps the text's bytes, embedded NULs included, as a byte-array Variant, the form file contents
// travel in.
Variant BytesOf(const std::string& text) {
  return Variant::Bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The inverse of BytesOf: the Variant's array bytes are copied back into a string, NULs kept.
std::string TextOfBytes(const Variant& value) {
  const std::vector<std::uint8_t>& bytes = value.GetArray().Bytes();
  return std::string(bytes.begin(), bytes.end());
}

// The program folder in the backslash form GetServerAppPath gives clients.
std::string ClientForm(const fs::path& path) {
  // Only '/' is swapped, so "/tmp/x/Annex" becomes "\tmp\x\Annex": an absolute path in the
  // client's spelling.
  std::string text = path.string();
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

// ResolveClientPath must either map each client spelling to a path under root, or return nullopt.
// The final check proves that no case created anything in the other folder.
TEST(ClientPath, ClientPathsResolveInsideTheirRootOrNotAtAll) {
  TempFolder root;
  TempFolder outside;
  fs::create_directories(root.Path() / "Annex" / "1001");
  fs::create_symlink(outside.Path(), root.Path() / "away");
  fs::create_symlink(root.Path() / "Annex", root.Path() / "near");
  struct Case {
    std::string path;
    std::optional<std::string> expected;  // relative to the root
  };
  // The expected results show several rules. Case is folded to the on-disk entry (annex to Annex),
  // while a.jpg and A.jpg, which don't exist, stay as given. "./", doubled separators and a
  // trailing separator are removed. A link that stays inside root (near) is kept, and one leading
  // out (away) is refused. Also refused: any ".." even when it lands back in root, a drive or
  // stream colon, NUL or newline bytes, bytes that are not UTF-8, and a 2000-byte path.
  const std::vector<Case> cases = {
      {"Annex\\1001\\a.jpg", "Annex/1001/a.jpg"},
      {"annex\\1001\\A.jpg", "Annex/1001/A.jpg"},
      {"ANNEX/1001/./b.txt", "Annex/1001/b.txt"},
      {"Annex\\\\1001\\", "Annex/1001"},
      {"near\\x", "near/x"},
      {ClientForm(root.Path() / "Annex" / "c.txt"), "Annex/c.txt"},
      {"", std::nullopt},
      {"..\\x", std::nullopt},
      {"Annex\\..\\..\\x", std::nullopt},
      {"Annex/../Annex/x", std::nullopt},
      {"\\etc\\passwd", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"C:\\Windows\\x", std::nullopt},
      {"a.txt:stream", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a\nb", std::nullopt},
      {"\xff\xfe", std::nullopt},
      {std::string(2000, 'a'), std::nullopt},
      {"away\\x", std::nullopt},
      {"away", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<fs::path> resolved = remote::ResolveClientPath({root.Path()}, c.path);
    if (!c.expected) {
      // gtest evaluates the streamed message only when the expectation fails, i.e. when a value is
      // present, so `resolved->` is never used on an empty optional.
      EXPECT_FALSE(resolved.has_value()) << resolved->string();
      continue;
    }
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->lexically_relative(root.Path()).string(), *c.expected);
  }
  // Resolving must not create anything, even through the away link.
  EXPECT_EQ(Tree(outside.Path()), std::set<std::string>{});
}

// Program() is the session's folder_; outside_ is a second temp folder beyond it, the place no
// command may reach.
class ServerFilesTest : public SessionTest {
 protected:
  fs::path Program() const { return folder_.Path(); }

  // Calls OperateServerFile with the command, two paths, the content as a by-reference slot and a
  // result slot. The content slot is copied back into `content` and the integer result is
  // returned. The result slot starts at 77, so a member that never writes it can't pass as 0 or
  // -1. When `call` is given, checking the HRESULT is the caller's job; otherwise anything but
  // S_OK fails here.
  int Operate(const std::string& command, const Variant& path, const Variant& newName,
              Variant& content, CallResult* call = nullptr) {
    OutSlot file = Out(content);
    OutSlot result = Out(Variant::I4(77), com::VT_I4);
    const CallResult done = Call("OperateServerFile", {Variant("BZ"), Variant(command), path,
                                                       newName, file.ref, result.ref});
    if (call != nullptr) *call = done;
    EXPECT_TRUE(call != nullptr || done.hr == com::S_OK) << done.excepInfo.description;
    content = *file.value;
    return result.value->GetI4();
  }

  // The form for commands that carry no content: an empty Variant goes in, and whatever comes back
  // is dropped.
  int Operate(const std::string& command, const std::string& path,
              const std::string& newName = "") {
    Variant none;
    return Operate(command, Variant(path), Variant(newName), none);
  }

  // The out slot starts as "stale", so a member that leaves it untouched can't pass for a listing
  // or for Null.
  Variant List(const Variant& folder) {
    OutSlot result = Out(Variant("stale"));
    const CallResult call = Call("GetDirectoryFileList", {Variant("BZ"), folder, result.ref});
    EXPECT_EQ(call.hr, com::S_OK) << call.excepInfo.description;
    return *result.value;
  }

  TempFolder outside_;
};

// The six commands are walked through one file. [ADD] writes bytes with an embedded NUL under a
// lower-case spelling of an existing folder, and [GET] reads them back. [REN] won't overwrite a
// target and fails once its source is gone; [DEL] removes files only. [REND] and [DELD] handle
// folders, and each fails when repeated.
TEST_F(ServerFilesTest, AFileIsAddedReadRenamedAndDeletedBelowTheProgramFolder) {
  fs::create_directories(Program() / "Annex" / "1001");
  Variant content = BytesOf(std::string("photo\0bytes", 11));
  EXPECT_EQ(Operate("[ADD]", Variant("annex\\1001\\a.jpg"), Variant(""), content), 0);
  EXPECT_EQ(ReadText(Program() / "Annex" / "1001" / "a.jpg"), std::string("photo\0bytes", 11));

  Variant read;
  EXPECT_EQ(Operate("[GET]", Variant("Annex\\1001\\a.jpg"), Variant(""), read), 0);
  EXPECT_EQ(TextOfBytes(read), std::string("photo\0bytes", 11));

  WriteText(Program() / "Annex" / "1001" / "taken.jpg", "other");
  // Renaming onto taken.jpg returns -1 and leaves its "other" content in place.
  EXPECT_EQ(Operate("[REN]", "Annex\\1001\\a.jpg", "Annex\\1001\\taken.jpg"), -1);
  EXPECT_EQ(ReadText(Program() / "Annex" / "1001" / "taken.jpg"), "other");
  EXPECT_EQ(Operate("[REN]", "Annex\\1001\\a.jpg", "Annex\\1001\\b.jpg"), 0);
  EXPECT_EQ(Operate("[REN]", "Annex\\1001\\a.jpg", "Annex\\1001\\c.jpg"), -1);

  EXPECT_EQ(Operate("[DEL]", "Annex\\1001\\b.jpg"), 0);
  EXPECT_EQ(Operate("[DEL]", "Annex\\1001\\b.jpg"), -1);
  // [DEL] on a folder is refused; folders take [DELD].
  EXPECT_EQ(Operate("[DEL]", "Annex\\1001"), -1);

  EXPECT_EQ(Operate("[REND]", "Annex\\1001", "Annex\\2002"), 0);
  EXPECT_TRUE(fs::is_directory(Program() / "Annex" / "2002"));
  EXPECT_EQ(Operate("[REND]", "Annex\\1001", "Annex\\3003"), -1);
  EXPECT_EQ(Operate("[DELD]", "Annex\\2002"), 0);
  EXPECT_FALSE(fs::exists(Program() / "Annex" / "2002"));
  EXPECT_EQ(Operate("[DELD]", "Annex\\2002"), -1);
}

// Command words must match exactly: lower case, no brackets, empty or unknown all give -1 and
// leave the file alone. Paths that pass the checks but fail on disk, or content that is not bytes,
// are raised as DISP_E_EXCEPTION instead of returning -1.
TEST_F(ServerFilesTest, UnknownCommandsAreRefusedAndMissingFilesFailAsTheyShould) {
  fs::create_directories(Program() / "Annex");
  WriteText(Program() / "Annex" / "a.txt", "x");
  for (const char* command : {"[add]", "ADD", "", "[DELETE]"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Operate(command, "Annex\\a.txt"), -1);
  }
  EXPECT_EQ(ReadText(Program() / "Annex" / "a.txt"), "x");

  CallResult call;
  Variant read;
  // `call` is passed here, so Operate itself doesn't expect S_OK.
  Operate("[GET]", Variant("Annex\\missing.txt"), Variant(""), read, &call);
  EXPECT_EQ(call.hr, com::DISP_E_EXCEPTION);
  Variant content = BytesOf("y");
  Operate("[ADD]", Variant("NoSuchFolder\\a.txt"), Variant(""), content, &call);
  EXPECT_EQ(call.hr, com::DISP_E_EXCEPTION);
  // A string Variant in place of a byte array is refused, and nothing is created.
  Variant notBytes("text");
  Operate("[ADD]", Variant("Annex\\b.txt"), Variant(""), notBytes, &call);
  EXPECT_EQ(call.hr, com::DISP_E_EXCEPTION);
  EXPECT_FALSE(fs::exists(Program() / "Annex" / "b.txt"));
}

// Each path in `hostile` is tried as the source for all six commands and as the target of [REN]
// and [REND]. Every attempt must return -1, and both folders must be exactly as they were.
TEST_F(ServerFilesTest, PathsThatLeaveTheProgramFolderAreRefusedWithoutTouchingTheDisk) {
  WriteText(outside_.Path() / "secret.txt", "keep");
  fs::create_directories(Program() / "Annex");
  WriteText(Program() / "Annex" / "mine.txt", "mine");
  fs::create_symlink(outside_.Path(), Program() / "Annex" / "link");
  const std::string outsideClient = ClientForm(outside_.Path() / "secret.txt");
  // The paths cover: the empty path; a ".." climb to outside_ by its real name; outside_ in client
  // and native spelling; a drive path; a link inside Annex that points out; an embedded NUL that
  // would cut the name to mine.txt; a 5000-byte path; two bytes that are not valid UTF-8; and an
  // array that is not a string at all.
  const std::vector<Variant> hostile = {
      Variant(""),
      Variant("..\\" + outside_.Path().filename().string() + "\\secret.txt"),
      Variant(outsideClient),
      Variant(outside_.Path().string() + "/secret.txt"),
      Variant("C:\\Windows\\win.ini"),
      Variant("Annex\\link\\secret.txt"),
      Variant(std::string("Annex\\mine.txt\0.jpg", 19)),
      Variant(std::string(5000, 'x')),
      Variant("\xc0\xaf"),
      Variant::Array(com::SafeArray::Vector(com::VT_VARIANT, 2)),
  };
  const std::set<std::string> programBefore = Tree(Program());
  for (const Variant& path : hostile) {
    SCOPED_TRACE(path.DebugString().substr(0, 80));
    for (const char* command : {"[ADD]", "[GET]", "[DEL]", "[DELD]", "[REN]", "[REND]"}) {
      SCOPED_TRACE(command);
      Variant content = BytesOf("overwritten");
      // The new name is an ordinary target inside Annex, so only the source path can cause the
      // refusal.
      EXPECT_EQ(Operate(command, path, Variant("Annex\\renamed.txt"), content), -1);
    }
    for (const char* command : {"[REN]", "[REND]"}) {
      SCOPED_TRACE(std::string(command) + " onto it");
      Variant content;
      // The sources are a real file and a real folder, so each rename would succeed if the target
      // were allowed.
      const char* source = command == std::string("[REN]") ? "Annex\\mine.txt" : "Annex";
      EXPECT_EQ(Operate(command, Variant(source), path, content), -1);
    }
  }
  EXPECT_EQ(Tree(Program()), programBefore);
  EXPECT_EQ(ReadText(Program() / "Annex" / "mine.txt"), "mine");
  EXPECT_EQ(ReadText(outside_.Path() / "secret.txt"), "keep");
  EXPECT_EQ(Tree(outside_.Path()), std::set<std::string>{"secret.txt"});
}

// A program folder with the server's own files in it: the configuration of
// this edition and of another, the program and another edition's link to it,
// the registry substitute, the state files and SQL Server's database files, a
// link of each kind to two of them, and a client's file.
class ProtectedFilesTest : public ServerFilesTest {
 protected:
  // The startup values place the program at Program()/QuorServerBZ with QuorServerBZ.dat as its
  // configuration. QUOR_REGISTRY_FILE is pointed at registry.reg in the folder, and its previous
  // value is kept for TearDown.
  void SetUp() override {
    ServerFilesTest::SetUp();
    StartupValues values = Startup();
    values.programPath = (Program() / "QuorServerBZ").string();
    values.startupVocation = "BZ";
    values.configFileName = "QuorServerBZ.dat";
    SetStartup(values);
    const char* registry = std::getenv("QUOR_REGISTRY_FILE");
    savedRegistry_ = registry == nullptr ? std::nullopt : std::optional<std::string>(registry);
    setenv("QUOR_REGISTRY_FILE", (Program() / "registry.reg").c_str(), 1);
    fs::create_directories(Program() / "Data");
    fs::create_directories(Program() / "Annex" / "sub");
    for (const char* file :
         {"QuorServerBZ.dat", "QuorServerBZ", "QuorServerQX.dat", "QuorServerQX", "registry.reg",
          "Data/MobilePhone.db", "Data/MobilePhone.db-journal", "Data/CloudPendingLinks.json",
          "Data/jxcdatabase.db", "Data/QuorData01.mdf", "Data/QuorData01_log.ldf",
          "Data/QuorData01_2.ndf", "Data/DataBaseBZ.DB", "Annex/sub/photo.jpg"}) {
      WriteText(Program() / file, std::string("original ") + file);
    }
    // A relative symlink and a hard link both lead from the client's Annex folder to protected
    // files, so protection must follow what a path reaches, not how it is spelled.
    fs::create_symlink("../QuorServerBZ.dat", Program() / "Annex" / "settings");
    fs::create_hard_link(Program() / "Data" / "QuorData01.mdf", Program() / "Annex" / "copy.bin");
    // Keep holds only a .LDF file. The [DELD] and [REND] checks on Keep below require that such a
    // folder can be neither removed nor moved.
    fs::create_directories(Program() / "Keep");
    WriteText(Program() / "Keep" / "old.LDF", "log");
  }

  // QUOR_REGISTRY_FILE is restored, or removed if it was unset, before the base teardown, so later
  // tests see the environment as it was.
  void TearDown() override {
    if (savedRegistry_) {
      setenv("QUOR_REGISTRY_FILE", savedRegistry_->c_str(), 1);
    } else {
      unsetenv("QUOR_REGISTRY_FILE");
    }
    ServerFilesTest::TearDown();
  }

  // Every entry below the program folder with what a file holds.
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(Program())) {
      const std::string name = entry.path().lexically_relative(Program()).string();
      contents[name] = entry.is_regular_file() ? ReadText(entry.path()) : "<folder>";
    }
    return contents;
  }

  std::optional<std::string> savedRegistry_;
};

// Each spelling in `files` must be refused with -1 and S_OK (refused, not raised) by four file
// commands and as a rename target. Each spelling in `folders` gets the same from [DELD] and
// [REND]. Afterwards the whole tree and every file's content must be unchanged.
TEST_F(ProtectedFilesTest, NoCommandReachesTheServersOwnFilesInAnySpellingOrThroughALink) {
  // The spellings cover: other cases, a ".\" prefix and the full client path of the configuration
  // file; another edition's files (QX) and one that does not exist (YY); journal and WAL siblings,
  // even where absent; database extensions in any folder, including new names under Annex; and the
  // two links.
  const std::vector<std::string> files = {"QuorServerBZ.dat",
                                          "quorserverbz.DAT",
                                          "QUORSERVERBZ.DAT",
                                          ".\\QuorServerBZ.dat",
                                          ClientForm(Program() / "QuorServerBZ.dat"),
                                          "QuorServerBZ",
                                          "quorserverbz",
                                          "QuorServerQX.dat",
                                          "QuorServerQX",
                                          "QuorServerYY.dat",
                                          "registry.reg",
                                          "REGISTRY.REG",
                                          "Data\\MobilePhone.db",
                                          "data\\mobilephone.DB-journal",
                                          "Data\\MobilePhone.db-wal",
                                          "DATA\\CloudPendingLinks.json",
                                          "Data\\jxcdatabase.db",
                                          "Data\\QuorData01.mdf",
                                          "data\\QUORDATA01.MDF",
                                          "Data\\QuorData01_log.ldf",
                                          "Data\\QuorData01_2.ndf",
                                          "Annex\\new.mdf",
                                          "Annex\\sub\\new.Ldf",
                                          "Annex\\settings",
                                          "Annex\\copy.bin"};
  // Includes a trailing separator, "." for the program folder itself, and both folders in absolute
  // client spelling.
  const std::vector<std::string> folders = {"Data",
                                            "data",
                                            "DATA\\",
                                            ".",
                                            "Annex",
                                            "Keep",
                                            ClientForm(Program()),
                                            ClientForm(Program() / "Data")};
  const std::map<std::string, std::string> before = Contents();
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    for (const char* command : {"[ADD]", "[GET]", "[DEL]", "[REN]"}) {
      SCOPED_TRACE(command);
      Variant content = BytesOf("PrivateEngineCommand=/bin/sh -c evil");
      CallResult call;
      EXPECT_EQ(Operate(command, Variant(file), Variant("Annex\\moved.txt"), content, &call), -1);
      EXPECT_EQ(call.hr, com::S_OK) << call.excepInfo.description;
    }
    // Nor may a client's file become one of them.
    EXPECT_EQ(Operate("[REN]", "Annex\\sub\\photo.jpg", file), -1);
  }
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(Operate("[DELD]", folder), -1);
    EXPECT_EQ(Operate("[REND]", folder, "Moved"), -1);
    EXPECT_EQ(Operate("[REND]", "Annex\\sub", folder), -1);
  }
  EXPECT_EQ(Contents(), before);

  // The client's own files are served as before.
  EXPECT_EQ(Operate("[REN]", "Annex\\sub\\photo.jpg", "Annex\\sub\\renamed.jpg"), 0);
  Variant content = BytesOf("new");
  EXPECT_EQ(Operate("[ADD]", Variant("Annex\\sub\\b.txt"), Variant(""), content), 0);
  EXPECT_EQ(Operate("[DELD]", "Annex\\sub"), 0);
  EXPECT_FALSE(fs::exists(Program() / "Annex" / "sub"));
}

TEST_F(ServerFilesTest, AFileLargerThanAReplyCanCarryIsRefusedWithoutReadingIt) {
  fs::create_directories(Program() / "Annex");
  const fs::path big = Program() / "Annex" / "big.bin";
  WriteText(big, "");
  // 2^31 is 2147483648 bytes, one past the largest 32-bit signed int.
  fs::resize_file(big, std::uintmax_t{1} << 31);  // sparse: nothing is written
  CallResult call;
  Variant read;
  // The [GET] must fail as DISP_E_EXCEPTION with the reply-limit message and leave `read` empty. A
  // later small [GET] on the same session proves the connection is still usable.
  Operate("[GET]", Variant("Annex\\big.bin"), Variant(""), read, &call);
  EXPECT_EQ(call.hr, com::DISP_E_EXCEPTION);
  EXPECT_NE(call.excepInfo.description.find("more than one reply can carry"), std::string::npos)
      << call.excepInfo.description;
  EXPECT_TRUE(read.IsEmpty());
  // The connection serves on.
  WriteText(Program() / "Annex" / "small.bin", "ok");
  EXPECT_EQ(Operate("[GET]", Variant("Annex\\small.bin"), Variant(""), read), 0);
  EXPECT_EQ(TextOfBytes(read), "ok");
}

// The listing gives each file as name|yyyy-mm-dd hh:mm:ss, CRLF-terminated, with names in code
// page 936, and the sub folder does not appear. Times are rendered in local time, so TZ is set to
// UTC around the call and 10:20:30 UTC prints unchanged. TZ is then restored or unset, with tzset
// after each change.
TEST_F(ServerFilesTest, AFolderIsListedWithItsFilesTimesInCodePage936) {
  fs::create_directories(Program() / "Annex" / "1001" / "sub");
  WriteText(Program() / "Annex" / "1001" / "b.txt", "b");
  WriteText(Program() / "Annex" / "1001" / "发票.jpg", "a");
  const auto when = fs::file_time_type::clock::from_sys(
      std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{10} +
      std::chrono::minutes{20} + std::chrono::seconds{30});
  fs::last_write_time(Program() / "Annex" / "1001" / "b.txt", when);
  fs::last_write_time(Program() / "Annex" / "1001" / "发票.jpg", when);
  const char* savedZone = std::getenv("TZ");
  const std::string saved = savedZone != nullptr ? savedZone : "";
  setenv("TZ", "UTC", 1);
  tzset();
  const Variant listing = List(Variant("annex\\1001"));
  if (savedZone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(listing.IsArray()) << listing.DebugString();
  EXPECT_EQ(TextOfBytes(listing), "b.txt|2024-03-05 10:20:30\r\n" + text::Utf8ToGbk("发票.jpg") +
                                      "|2024-03-05 10:20:30\r\n");
  // Listing by the absolute client spelling must give the same bytes as listing by the relative
  // one.
  EXPECT_EQ(TextOfBytes(List(Variant(ClientForm(Program() / "Annex" / "1001")))),
            TextOfBytes(listing));
}

// A missing folder inside the program folder is created with its parents, Annex is created too,
// and the listing is an empty byte array, not Null.
TEST_F(ServerFilesTest, ListingAMissingFolderMakesItAndTheAnnexFolder) {
  const Variant listing = List(Variant("UpDown\\New"));
  ASSERT_TRUE(listing.IsArray());
  EXPECT_TRUE(listing.GetArray().Bytes().empty());
  EXPECT_TRUE(fs::is_directory(Program() / "UpDown" / "New"));
  EXPECT_TRUE(fs::is_directory(Program() / "Annex"));
}

// An empty path or a folder outside the program folder gives Null. Unlike a missing folder, it
// creates nothing in either folder.
TEST_F(ServerFilesTest, ListingAFolderOutsideTheProgramFolderGivesNullAndMakesNothing) {
  for (const Variant& folder :
       {Variant(""), Variant("..\\elsewhere"), Variant(ClientForm(outside_.Path() / "new")),
        Variant("C:\\"), Variant(std::string(3000, 'd'))}) {
    SCOPED_TRACE(folder.DebugString().substr(0, 60));
    EXPECT_TRUE(List(folder).IsNull());
  }
  EXPECT_EQ(Tree(outside_.Path()), std::set<std::string>{});
  EXPECT_EQ(Tree(Program()), std::set<std::string>{});
}

}  // namespace
}  // namespace quor::testing
