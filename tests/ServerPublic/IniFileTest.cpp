/*
 * Each test drives IniFile against real files in its own temporary folder: it writes raw bytes
 * with WriteText, builds a fresh IniFile on the path, and checks Read, Section, Problem, or the
 * file's bytes after Write. Reading is held to the private-profile rules that the cases spell out:
 * section and key match without regard to case, the first match wins, values are trimmed and
 * unquoted, and a ';' only starts a comment at the start of a line. Writing is held to small edits
 * that keep the line ends, the byte-order mark, code page 936 and the file's permissions. Every
 * refused write must throw IniFileError, name the path and leave the bytes as they were.
 */
#include "IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/files/TempFolder.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

// Each test gets a new, empty temporary folder, so file_ starts out as a path with nothing at it.
class IniFileTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Declared after folder_ because members are initialised in declaration order, and this
  // initialiser calls folder_.Path().
  fs::path file_ = folder_.Path() / "QuorServerBZ.dat";
};

// The text is built from traps: a byte-order mark and CRLF line ends, the same key first in a
// wrong section, an indented header with spaces inside its brackets, a duplicate key, a
// commented-out key, quoted values, a lone quote, a line without '=', an empty value, a second
// section of the same name, and a last line with no newline.
TEST_F(IniFileTest, ReadsLikeThePrivateProfileFunctions) {
  WriteText(file_,
            "\xEF\xBB\xBF; settings of the server\r\n"
            "[Other]\r\n"
            "SERVERNAME=wrong section\r\n"
            "\r\n"
            "  [ serverconfig ]\r\n"
            "  serverName =  db-host  \r\n"
            "USERNAME=sa\r\n"
            "USERNAME=second\r\n"
            ";PASSWORD=commented out\r\n"
            "Quoted=\"  spaced  \"\r\n"
            "Single='x'\r\n"
            "Lonely=\"\r\n"
            "NoEquals\r\n"
            "Empty=\r\n"
            "Equation=a=b ; not a comment\r\n"
            "[ServerConfig]\r\n"
            "Later=a second section of the same name is not read\r\n"
            "[Last]\r\n"
            "NoNewline=x");
  // An expected nullopt means Read reports the key as absent. Later is absent because only the
  // first [ServerConfig] is searched. Lonely keeps its '"' because it has no closing partner.
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"ServerConfig", "SERVERNAME", "db-host"},
      {"SERVERCONFIG", "servername", "db-host"},
      {"ServerConfig", "USERNAME", "sa"},
      {"ServerConfig", "PASSWORD", std::nullopt},
      {"ServerConfig", "Quoted", "  spaced  "},
      {"ServerConfig", "Single", "x"},
      {"ServerConfig", "Lonely", "\""},
      {"ServerConfig", "NoEquals", std::nullopt},
      {"ServerConfig", "Empty", ""},
      {"ServerConfig", "Equation", "a=b ; not a comment"},
      {"ServerConfig", "Later", std::nullopt},
      {"Other", "SERVERNAME", "wrong section"},
      {"Last", "NoNewline", "x"},
      {"Missing", "SERVERNAME", std::nullopt},
  };
  const IniFile ini(file_);
  for (const auto& c : cases) {
    // The streamed text puts the section and key of a failing case in the test output.
    EXPECT_EQ(ini.Read(c.section, c.key), c.value) << "case: [" << c.section << "] " << c.key;
  }
}

TEST_F(IniFileTest, MissingOrUnreadableFileReadsAsEmpty) {
  // A missing file reads as absent rather than throwing.
  EXPECT_EQ(IniFile(file_).Read("ServerConfig", "SERVERNAME"), std::nullopt);
  // A directory at the path stands for a file that exists but cannot be read as text, and it must
  // read as absent too.
  fs::create_directory(file_);
  EXPECT_EQ(IniFile(file_).Read("ServerConfig", "SERVERNAME"), std::nullopt);
}

// Each case writes `before`, calls Write once, and compares the file byte for byte. Only the
// matched key's line is rewritten, as key=value with the key spelled as the file had it. A new key
// goes after the section's last non-blank line, and the file's own newline style is reused.
TEST_F(IniFileTest, WriteChangesOnlyTheOneLineItMust) {
  const struct {
    const char* name;
    std::string before;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"existing key is replaced in place with its own spelling",
       "; top\r\n[Other]\r\nSERVERNAME=1\r\n\r\n[serverconfig]\r\n  serverName = old \r\n"
       "USERNAME=sa\r\n\r\n[Tail]\r\nX=1\r\n",
       "SERVERNAME", "new",
       "; top\r\n[Other]\r\nSERVERNAME=1\r\n\r\n[serverconfig]\r\nserverName=new\r\n"
       "USERNAME=sa\r\n\r\n[Tail]\r\nX=1\r\n"},
      {"new key goes after the section's last line, before the blank line",
       "[ServerConfig]\r\nUSERNAME=sa\r\n\r\n[Tail]\r\nX=1\r\n", "TIMEOUT", "300",
       "[ServerConfig]\r\nUSERNAME=sa\r\nTIMEOUT=300\r\n\r\n[Tail]\r\nX=1\r\n"},
      {"new key after a trailing comment of the section", "[ServerConfig]\nA=1\n; note\n\n[X]\n",
       "B", "2", "[ServerConfig]\nA=1\n; note\nB=2\n\n[X]\n"},
      {"missing section is appended", "[Other]\nA=1\n", "K", "v",
       "[Other]\nA=1\n\n[ServerConfig]\nK=v\n"},
      {"missing section after a blank last line", "[Other]\nA=1\n\n", "K", "v",
       "[Other]\nA=1\n\n[ServerConfig]\nK=v\n"},
      {"empty file", "", "K", "v", "[ServerConfig]\nK=v\n"},
      {"last line without newline", "[ServerConfig]\nA=1", "B", "2", "[ServerConfig]\nA=1\nB=2\n"},
      {"header alone without newline", "[ServerConfig]", "K", "v", "[ServerConfig]\nK=v\n"},
      {"replacing the unterminated last line", "[ServerConfig]\nA=1", "a", "2",
       "[ServerConfig]\nA=2"},
      {"byte-order mark kept", "\xEF\xBB\xBF[ServerConfig]\r\nA=1\r\n", "A", "2",
       "\xEF\xBB\xBF[ServerConfig]\r\nA=2\r\n"},
      {"empty value", "[ServerConfig]\nMobileDataBase=acct\n", "MobileDataBase", "",
       "[ServerConfig]\nMobileDataBase=\n"},
      {"first of two equal keys", "[ServerConfig]\nA=1\nA=2\n", "A", "3",
       "[ServerConfig]\nA=3\nA=2\n"},
      {"same key in another section untouched", "[Other]\nA=1\n[ServerConfig]\n", "A", "9",
       "[Other]\nA=1\n[ServerConfig]\nA=9\n"},
      {"chinese value", "[ServerConfig]\n", "SMS_DataBase", "演示账套",
       "[ServerConfig]\nSMS_DataBase=演示账套\n"},
  };
  // SCOPED_TRACE labels every failure inside the loop with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(file_, c.before);
    IniFile(file_).Write("ServerConfig", c.key, c.value);
    EXPECT_EQ(ReadText(file_), c.after);
    // Reading back through a new object shows that the line Write changed is the one Read finds.
    // In "first of two equal keys", for example, A reads 3 even though A=2 remains below it.
    EXPECT_EQ(IniFile(file_).Read("ServerConfig", c.key), c.value);
  }
}

// Code page 936 bytes, spelled out so the tests do not lean on the converter
// under test: 演示账套, 注释 (a comment), 总公司, 分店, and 乚 whose second
// byte is ']'.
constexpr const char* kGbkDemoSet = "\xD1\xDD\xCA\xBE\xD5\xCB\xCC\xD7";
constexpr const char* kGbkComment = "\xD7\xA2\xCA\xCD";
constexpr const char* kGbkHeadOffice = "\xD7\xDC\xB9\xAB\xCB\xBE";
constexpr const char* kGbkBranch = "\xB7\xD6\xB5\xEA";
constexpr const char* kGbkBracketTrail = "\x81\x5D";

// The file uses CRLF line ends and has no byte-order mark. SERVERNAME is its last line, so keys
// appended to ServerConfig land after it.
std::string WindowsFile() {
  return std::string("; ") + kGbkComment + "\r\n[" + kGbkBracketTrail +
         "]\r\nK=in the other section\r\n[ServerConfig]\r\nSMS_DataBase=" + kGbkDemoSet +
         "\r\nBroken=\xFF\x30\r\nSERVERNAME=db-host\r\n";
}

// The bytes are not valid UTF-8, so Read must decode them as code page 936 and return UTF-8. The
// invalid pair on Broken turns into '?' and the following '0' is kept.
TEST_F(IniFileTest, AFileThatIsNotUtf8IsReadAsCodePage936) {
  WriteText(file_, WindowsFile());
  const IniFile ini(file_);
  EXPECT_EQ(ini.Read("ServerConfig", "SMS_DataBase"), "演示账套");
  EXPECT_EQ(ini.Read("ServerConfig", "SERVERNAME"), "db-host");
  // Sections are found by their characters, not by a byte that happens to be ']'.
  EXPECT_EQ(ini.Read("乚", "K"), "in the other section");
  // A byte that is no character does not hide its line's key.
  EXPECT_EQ(ini.Read("ServerConfig", "Broken"), "?0");
}

// The three writes are separate and each one rereads the file. All output must be encoded back
// into code page 936, which is why the expected text is assembled from the byte constants and not
// from UTF-8 literals.
TEST_F(IniFileTest, ACodePage936FileIsWrittenBackInCodePage936) {
  const std::string before = WindowsFile();
  WriteText(file_, before);
  IniFile(file_).Write("ServerConfig", "SMS_DataBase", "分店");
  IniFile(file_).Write("ServerConfig", "MobileDataBase", "总公司");
  IniFile(file_).Write("短信", "Port", "COM2");
  std::string expected = before;
  // Only the value's bytes change in place; the comment, the odd section and the CRLF line ends
  // must stay byte for byte.
  expected.replace(expected.find(kGbkDemoSet), std::string(kGbkDemoSet).size(), kGbkBranch);
  // The new key follows SERVERNAME with CRLF, and the new section is appended after a blank line.
  // Both use the file's line ends, not LF.
  expected += std::string("MobileDataBase=") + kGbkHeadOffice +
              "\r\n\r\n[\xB6\xCC\xD0\xC5]\r\nPort=COM2\r\n";
  EXPECT_EQ(ReadText(file_), expected);
  EXPECT_EQ(IniFile(file_).Read("ServerConfig", "SMS_DataBase"), "分店");
  EXPECT_EQ(IniFile(file_).Read("ServerConfig", "MobileDataBase"), "总公司");
}

// Korean text has no code page 936 form, so Write must throw before it touches the file. The
// message has to contain both the code page and the path.
TEST_F(IniFileTest, TextThatCodePage936CannotHoldIsRefusedAndTheFileKept) {
  const std::string before = WindowsFile();
  WriteText(file_, before);
  try {
    IniFile(file_).Write("ServerConfig", "SMS_DataBase", "한국");
    // Without ADD_FAILURE a Write that returns normally would pass, because the catch block would
    // never run.
    ADD_FAILURE() << "no IniFileError";
  } catch (const IniFileError& error) {
    EXPECT_NE(std::string(error.what()).find("code page 936"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find(file_.string()), std::string::npos) << error.what();
  }
  EXPECT_EQ(ReadText(file_), before);
}

TEST_F(IniFileTest, FirstWriteCreatesTheFile) {
  IniFile(file_).Write("ServerConfig", "AutoShutDown", "False");
  // A file created from nothing holds only the new section and key, with LF line ends.
  EXPECT_EQ(ReadText(file_), "[ServerConfig]\nAutoShutDown=False\n");
}

// The write goes through a symlink to a file with mode 0640. Afterwards the link must still be a
// link, the target must hold the new text with mode 0640, and the folder listing must show that no
// extra file remains.
TEST_F(IniFileTest, WriteReplacesTheFileWholeAndKeepsItsPermissionsAndLinks) {
  WriteText(file_, "[ServerConfig]\nA=1\n");
  ::chmod(file_.c_str(), 0640);
  const fs::path link = folder_.Path() / "link.dat";
  fs::create_symlink(file_, link);
  IniFile(link).Write("ServerConfig", "A", "2");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadText(file_), "[ServerConfig]\nA=2\n");
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms(0640));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"QuorServerBZ.dat", "link.dat"}))
      << "no temporary file may be left behind";
}

// Each case would either split or cut a line, or produce a key line that Read could not match.
// Every one must throw, and the file must be unchanged after each.
TEST_F(IniFileTest, WriteRefusesWhatWouldDamageTheFile) {
  const std::string before = "[ServerConfig]\nA=1\n";
  WriteText(file_, before);
  const struct {
    const char* name;
    const char* key;
    // A std::string, so the NUL case keeps all three bytes; a const char* would end at the NUL.
    std::string value;
  } cases[] = {
      {"line break in the value", "A", "two\nlines"},
      {"carriage return in the value", "A", "x\r"},
      {"NUL in the value", "A", std::string("x\0y", 3)},
      {"equals sign in the key", "A=B", "x"},
      {"empty key", " ", "x"},
      {"comment as key", ";A", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(IniFile(file_).Write("ServerConfig", c.key, c.value), IniFileError) << c.name;
    EXPECT_EQ(ReadText(file_), before) << c.name;
  }
}

// A directory at the path cannot be read, so Write must throw with "cannot be read" and the path
// instead of putting a new file in its place. The directory must survive.
TEST_F(IniFileTest, WriteOverAnUnreadableFileFailsInsteadOfLosingIt) {
  fs::create_directory(file_);
  try {
    IniFile(file_).Write("ServerConfig", "A", "1");
    ADD_FAILURE() << "no IniFileError";
  } catch (const IniFileError& error) {
    EXPECT_NE(std::string(error.what()).find(file_.string()), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("cannot be read"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(fs::is_directory(file_));
}

// The folder is set to 0555, and both an existing file and a new name inside it are tried.
// Afterwards the existing file must be unchanged and the new name must not exist.
TEST_F(IniFileTest, WriteInAReadOnlyFolderNamesTheFileAndTheReason) {
  const fs::path readOnly = folder_.Path() / "program";
  fs::create_directory(readOnly);
  const fs::path existing = readOnly / "QuorServerBZ.dat";
  WriteText(existing, "[ServerConfig]\nA=1\n");
  fs::permissions(readOnly, fs::perms(0555));
  for (const fs::path& file : {existing, readOnly / "QuorServerSC.dat"}) {
    // It runs without privileges because a superuser process ignores the folder's 0555 mode, and
    // then Write could succeed.
    const int status = testing::RunUnprivileged([&] {
      try {
        IniFile(file).Write("ServerConfig", "A", "2");
      } catch (const IniFileError& error) {
        const std::string message = error.what();
        const bool names = message.find(file.string()) != std::string::npos &&
                           message.find("Permission denied") != std::string::npos;
        return names ? 0 : 2;
      }
      return 1;
    });
    EXPECT_EQ(status, 0) << file << " (1: no error, 2: message lacks path or reason)";
  }
  EXPECT_EQ(ReadText(existing), "[ServerConfig]\nA=1\n");
  EXPECT_FALSE(fs::exists(readOnly / "QuorServerSC.dat"));
}

// What the start refuses: the file and the line, so the operator can mend it.
TEST_F(IniFileTest, ProblemNamesTheLineThatIsNoSettingAndAcceptsSoundFiles) {
  const struct {
    const char* text;
    std::optional<std::string> problem;  // after the file name
  } cases[] = {
      {"; comment\r\n\r\n[ServerConfig]\r\nSERVERNAME=db\r\nEMPTY=\r\n", std::nullopt},
      {"[ServerConfig]\nSERVERNAME db\n", ":2: neither a section, a comment nor key=value"},
      {"[ServerConfig\nSERVERNAME=db\n", ":1: section name without ']'"},
      {"[ServerConfig]\n=db\n", ":2: a value without a key"},
      {"\xEF\xBB\xBF[ServerConfig]\r\n  \r\nA=1\r\nB 2", ":4: neither a section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteText(file_, c.text);
    const std::optional<std::string> problem = IniFile(file_).Problem();
    if (!c.problem) {
      EXPECT_EQ(problem, std::nullopt);
    } else {
      ASSERT_TRUE(problem);
      // rfind with position 0 checks that the message starts with the path followed by the
      // expected text, so only that prefix is pinned. The last case shows that lines are counted
      // from 1, and that the byte-order mark and the whitespace-only line do not shift the count.
      EXPECT_EQ(problem->rfind(file_.string() + *c.problem, 0), 0u) << *problem;
    }
  }
  fs::remove(file_);
  // A missing file counts as a first start, not as a problem.
  EXPECT_EQ(IniFile(file_).Problem(), std::nullopt) << "a missing file is a first start";
  fs::create_directory(file_);
  // A directory at the path must count as a problem, and its text must say it cannot be read.
  ASSERT_TRUE(IniFile(file_).Problem());
  EXPECT_NE(IniFile(file_).Problem()->find("cannot be read"), std::string::npos);
}

// Section lists only the first [ServerConfig], with trimmed and unquoted values. It keeps the
// first spelling of b, drops the later B as the same key, and skips the commented C and the keys
// of the later [serverconfig].
TEST_F(IniFileTest, SectionListsTheFirstOfEachKeyAsReadGivesIt) {
  WriteText(file_,
            "[Other]\nA=wrong\n[ServerConfig]\nA = 1 \nb=\"two\"\nB=second\n; C=3\n"
            "[serverconfig]\nD=later section\n");
  const std::vector<std::pair<std::string, std::string>> expected = {{"A", "1"}, {"b", "two"}};
  EXPECT_EQ(IniFile(file_).Section("ServerConfig"), expected);
}

}  // namespace
}  // namespace quor
