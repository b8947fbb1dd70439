/*
 * Checks the store through its public calls and through the registry file it leaves on disk. The
 * fixture gives each test a private folder, and further Store objects on the same folder play the
 * part of other processes, which meet only through that file and its lock. The tests cover names
 * and paths, the 32-bit view, writing through, damaged or foreign files, failed writes, batches
 * and concurrent writers. Failures are checked on several sides: the returned status, what is said
 * on stderr, the bytes of the file, and what the store answers afterwards.
 */
#include "platform/registry/Store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry/MachineState.h"
#include "tests/platform/registry/RegistryTestUtil.h"

namespace registry {
namespace {

using test::Bytes;
using test::Dword;
using test::Sz;

constexpr Root kHklm = Root::LocalMachine;
constexpr View k64 = View::Bits64;
constexpr View k32 = View::Bits32;

// Reads the bytes unchanged. A file that is missing or empty gives an empty string, so a wrong
// path shows up as a failed comparison and not as an error here.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  // Replaces the whole content. The stream is a temporary, so it is flushed and closed at the end
  // of this statement, before a store reads the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// Counts overlapping matches too, because the search goes on one character after each hit: "aa"
// occurs twice in "aaa". The part must not be empty, since an empty one matches at each position.
size_t Occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted to be compared with a
  // fixed list.
  std::sort(files.begin(), files.end());
  return files;
}

// A private folder; each Store made on it stands for one process of the machine.
class StoreTest : public ::testing::Test {
 protected:
  std::string FilePath() const { return m_scope.Folder() + "/registry.reg"; }
  std::string FileText() const { return ReadFile(FilePath()); }

  // Must be declared before m_store: members are built in this order and destroyed in reverse, so
  // the folder exists before the store is made on it and is removed only after the store is gone.
  ScopedTemporaryStore m_scope;
  Store m_store{m_scope.Folder()};
};

std::vector<std::u16string> SubKeys(Store& store, Root root, std::u16string_view path, View view) {
  std::vector<std::u16string> names;
  // Uses EXPECT because the ASSERT macros return without a value and so work only in void
  // functions. On failure the names gathered so far are returned.
  EXPECT_EQ(store.EnumSubKeys(root, path, view, &names), Status::Ok);
  return names;
}

TEST_F(StoreTest, NamesIgnoreLetterCaseButKeepTheirSpelling) {
  bool created = false;
  ASSERT_EQ(
      m_store.CreateKey(kHklm, u"Software\\Halvern", k64, CreateMode::AllComponents, &created),
      Status::Ok);
  EXPECT_TRUE(created);
  ASSERT_EQ(
      m_store.CreateKey(kHklm, u"SOFTWARE\\HALVERN", k64, CreateMode::AllComponents, &created),
      Status::Ok);
  EXPECT_FALSE(created);
  // Created in the order b, A, c but listed as A, b, c, so keys are not enumerated in order of
  // creation.
  for (const char16_t* key : {u"b", u"A", u"c"}) {
    ASSERT_EQ(m_store.CreateKey(kHklm, std::u16string(u"software\\halvern\\") + key, k64,
                                CreateMode::LastComponent, nullptr),
              Status::Ok);
  }
  EXPECT_EQ(SubKeys(m_store, kHklm, u"", k64), std::vector<std::u16string>{u"Software"});
  EXPECT_EQ(SubKeys(m_store, kHklm, u"Software\\Halvern", k64),
            (std::vector<std::u16string>{u"A", u"b", u"c"}));

  ASSERT_EQ(m_store.SetValue(kHklm, u"Software\\Halvern", k64, u"Name", REG_SZ, Sz(u"one")),
            Status::Ok);
  // The differently spelled name finds the existing value, and the call replaces its type as well
  // as its data. One value remains, under the spelling it was created with.
  ASSERT_EQ(m_store.SetValue(kHklm, u"software\\halvern", k64, u"NAME", REG_DWORD, Dword(2)),
            Status::Ok);
  std::vector<Value> values;
  ASSERT_EQ(m_store.EnumValues(kHklm, u"Software\\Halvern", k64, &values), Status::Ok);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], (Value{u"Name", REG_DWORD, Dword(2)}));
}

TEST_F(StoreTest, CreateKeyAndDeleteKeyFollowTheirModes) {
  // Starts as true so that the failing call below has to clear it; a flag left untouched would be
  // caught.
  bool created = true;
  EXPECT_EQ(m_store.CreateKey(kHklm, u"System\\Services\\Cadrel", k64, CreateMode::LastComponent,
                              &created),
            Status::ParentNotFound);
  EXPECT_FALSE(created);
  // The failed call must not leave a part of the path behind: not even the first missing parent
  // was created.
  EXPECT_EQ(m_store.OpenKey(kHklm, u"System", k64), Status::KeyNotFound);
  EXPECT_EQ(m_store.CreateKey(kHklm, u"System\\Services\\Cadrel", k64, CreateMode::AllComponents,
                              &created),
            Status::Ok);
  EXPECT_TRUE(created);

  struct BadPath {
    const char* what;
    std::u16string path;
  };
  // AllComponents would create whatever is missing, so these are refused for their names alone.
  // The long name has 256 units, one over the limit.
  const BadPath badPaths[] = {
      {"empty component", u"System\\\\Services"},
      {"trailing backslash", u"System\\"},
      {"key name over 255 units", u"System\\" + std::u16string(256, u'x')},
      {"line break in a name", u"Sys\ntem"},
  };
  for (const BadPath& bad : badPaths) {
    SCOPED_TRACE(bad.what);
    EXPECT_EQ(m_store.CreateKey(kHklm, bad.path, k64, CreateMode::AllComponents, nullptr),
              Status::InvalidName);
  }

  // Services still holds Cadrel, and the last argument decides: false refuses a key that has
  // subkeys, true removes them with it.
  EXPECT_EQ(m_store.DeleteKey(kHklm, u"System\\Services", k64, false), Status::HasSubKeys);
  EXPECT_EQ(m_store.DeleteKey(kHklm, u"", k64, true), Status::InvalidName);  // roots stay
  EXPECT_EQ(m_store.DeleteKey(kHklm, u"System\\Services", k64, true), Status::Ok);
  EXPECT_EQ(m_store.OpenKey(kHklm, u"System\\Services\\Cadrel", k64), Status::KeyNotFound);
  EXPECT_EQ(m_store.OpenKey(kHklm, u"System", k64), Status::Ok);
  // Deleting recursively does not make a missing key acceptable; the second attempt reports it.
  EXPECT_EQ(m_store.DeleteKey(kHklm, u"System\\Services", k64, true), Status::KeyNotFound);
}

TEST_F(StoreTest, QueryValueReportsTypeAndSizeWhenTheBufferIsTooSmall) {
  ASSERT_EQ(m_store.CreateKey(kHklm, u"K", k64, CreateMode::AllComponents, nullptr), Status::Ok);
  ASSERT_EQ(m_store.SetValue(kHklm, u"K", k64, u"v", REG_SZ, Sz(u"abc")), Status::Ok);
  // Sz(u"abc") is four units with its NUL, thus 8 bytes. The buffer fits exactly, and the first
  // call offers one byte less.
  uint8_t buffer[8] = {};
  uint32_t type = 0;
  size_t size = 0;
  EXPECT_EQ(m_store.QueryValue(kHklm, u"K", k64, u"v", &type, {buffer, 7}, &size),
            Status::BufferTooSmall);
  // Type and needed size are filled in although the call failed, so a caller can allocate 8 bytes
  // and ask again.
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(buffer[0], 0);  // nothing copied
  EXPECT_EQ(m_store.QueryValue(kHklm, u"K", k64, u"v", &type, buffer, &size), Status::Ok);
  EXPECT_EQ(Bytes(buffer, buffer + 8), Sz(u"abc"));
  EXPECT_EQ(m_store.QueryValue(kHklm, u"K", k64, u"w", &type, buffer, &size),
            Status::ValueNotFound);
  // A missing key and a missing value have different answers, so a caller can tell which of the
  // two it has to create.
  EXPECT_EQ(m_store.QueryValue(kHklm, u"L", k64, u"v", &type, buffer, &size), Status::KeyNotFound);
  // Deleting ignores letter case like the other calls. The second attempt, with the original
  // spelling, shows that the value is really gone.
  EXPECT_EQ(m_store.DeleteValue(kHklm, u"K", k64, u"V"), Status::Ok);
  EXPECT_EQ(m_store.DeleteValue(kHklm, u"K", k64, u"v"), Status::ValueNotFound);
}

TEST(StoreViewTest, ThirtyTwoBitViewMapsSoftwareOntoWow6432Node) {
  struct Case {
    const char* what;
    Root root;
    std::u16string path;
    View view;
    std::u16string expected;
  };
  // The extra component goes in after the first one, only below HKEY_LOCAL_MACHINE, only in the
  // 32-bit view and only when the first component is Software as a whole. A path that already has
  // the component is left alone, so mapping a path twice does no harm. The caller's spelling is
  // kept, as in SOFTWARE.
  const Case cases[] = {
      {"below Software", kHklm, u"Software\\Halvern\\Audio", k32,
       u"Software\\Wow6432Node\\Halvern\\Audio"},
      {"any letter case", kHklm, u"SOFTWARE\\x", k32, u"SOFTWARE\\Wow6432Node\\x"},
      {"Software itself", kHklm, u"Software", k32, u"Software\\Wow6432Node"},
      {"already redirected", kHklm, u"Software\\wow6432node\\x", k32, u"Software\\wow6432node\\x"},
      {"64-bit view", kHklm, u"Software\\x", k64, u"Software\\x"},
      {"outside Software", kHklm, u"System\\Software", k32, u"System\\Software"},
      {"a name that only starts alike", kHklm, u"Softwares\\x", k32, u"Softwares\\x"},
      {"another root", Root::CurrentUser, u"Software\\x", k32, u"Software\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MapPathForView(c.root, c.path, c.view), c.expected);
  }
}

TEST_F(StoreTest, ThirtyTwoBitCallersShareWhatTheKernelWritesUnderWow6432Node) {
  // The braces are part of an ordinary key name here; nothing is filled in.
  const std::u16string driverKey = u"Software\\Halvern\\Audio\\Drivers\\{guid}";
  ASSERT_EQ(m_store.CreateKey(kHklm, driverKey, k32, CreateMode::AllComponents, nullptr),
            Status::Ok);
  ASSERT_EQ(m_store.SetValue(kHklm, driverKey, k32, u"DriverName", REG_SZ, Sz(u"ZAVRO")),
            Status::Ok);
  Value value;
  // The 64-bit view reaches the same value only by naming Wow6432Node in the path. The next
  // lookup, with the unmapped path, must miss it.
  EXPECT_EQ(m_store.GetValue(kHklm, u"Software\\Wow6432Node\\Halvern\\Audio\\Drivers\\{guid}", k64,
                             u"DriverName", &value),
            Status::Ok);
  EXPECT_EQ(value.data, Sz(u"ZAVRO"));
  EXPECT_EQ(m_store.GetValue(kHklm, driverKey, k64, u"DriverName", &value), Status::KeyNotFound);
  // The same path lists different children in each view: the 64-bit view sees the node itself, the
  // 32-bit view sees what lies inside it.
  EXPECT_EQ(SubKeys(m_store, kHklm, u"Software", k64), std::vector<std::u16string>{u"Wow6432Node"});
  EXPECT_EQ(SubKeys(m_store, kHklm, u"Software", k32), std::vector<std::u16string>{u"Halvern"});
}

TEST_F(StoreTest, ChangesAreWrittenThroughAndSeenByOtherProcesses) {
  // Made before the first change and kept to the end, so what it reads later must come from
  // noticing that the file has changed, not from a first load.
  Store other(m_scope.Folder());
  ASSERT_EQ(m_store.CreateKey(kHklm, u"Software\\A", k64, CreateMode::AllComponents, nullptr),
            Status::Ok);
  ASSERT_EQ(m_store.SetValue(kHklm, u"Software\\A", k64, u"Count", REG_DWORD, Dword(10)),
            Status::Ok);
  EXPECT_NE(FileText().find("[HKEY_LOCAL_MACHINE\\Software\\A]\n\"Count\"=dword:0000000a\n"),
            std::string::npos)
      << FileText();

  Value value;
  ASSERT_EQ(other.GetValue(kHklm, u"Software\\A", k64, u"Count", &value), Status::Ok);
  EXPECT_EQ(value.data, Dword(10));
  // Now the change goes the other way: m_store already holds 10 from its own write and must give
  // that up for the 11 in the file.
  ASSERT_EQ(other.SetValue(kHklm, u"Software\\A", k64, u"Count", REG_DWORD, Dword(11)), Status::Ok);
  ASSERT_EQ(m_store.GetValue(kHklm, u"Software\\A", k64, u"Count", &value), Status::Ok);
  EXPECT_EQ(value.data, Dword(11));

  // A person edits the file in place; the next call sees the edit.
  {
    // The appended line has no section of its own. It lands in Software\A because that is the last
    // section in the file.
    std::ofstream file(FilePath(), std::ios::app);
    file << "\"Edited\"=\"by hand\"\n";
  }
  ASSERT_EQ(m_store.GetValue(kHklm, u"Software\\A", k64, u"Edited", &value), Status::Ok);
  EXPECT_EQ(value.data, Sz(u"by hand"));
  // The edited file was loaded again for the call above, so an empty list means the added line was
  // read without complaint.
  EXPECT_TRUE(m_store.LastLoadProblems().empty());

  // Only the registry file and the writers' lock remain: no temporary files.
  EXPECT_EQ(FilesIn(m_scope.Folder()), (std::vector<std::string>{"registry.lock", "registry.reg"}));
}

TEST_F(StoreTest, AFileEditedBadlyKeepsItsGoodLinesAndReportsTheRest) {
  {
    std::ofstream file(FilePath());
    file << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n"
            "\"good\"=dword:1\n\"bad\"=dword:xyz\n";
  }
  Value value;
  // This call makes the store load the file; the problems are asked for afterwards because they
  // belong to the last load.
  EXPECT_EQ(m_store.GetValue(kHklm, u"K", k64, u"good", &value), Status::Ok);
  std::vector<LoadProblem> problems = m_store.LastLoadProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 5u);
}

// What a person wrote and the loader cannot read stays in the file through every change, and
// goes to the rejected-lines file beside it when a program deletes its key.
TEST_F(StoreTest, EveryLineOfADamagedFileSurvivesChangesAndDeletion) {
  // Six entries but five unreadable items: the note is a valid comment, kept without a message,
  // and the hex value over two lines counts as one item.
  const std::string damaged[] = {
      "\"latin1\"=\"Caf\xE9\"\n",  // another encoding
      test::WithNuls("\0\x01\xFE garbage\x1b[0m\n"),
      "\"bad\"=hex:01,zz,\\\n  02\n",
      "; a note by hand\n",
      "[HKEY_LOCAL_MACHINE\\Software\\Cut\n",  // a truncated section and its value
      "\"under\"=dword:2\n",
  };
  std::string file =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Keep]\n"
      "\"good\"=dword:00000001\n";
  // The damaged lines follow the good value of Keep, so they belong to that key, the cut section
  // and its value included. This is why deleting Keep later moves them all.
  for (const std::string& line : damaged) file += line;
  file += "\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"x\"=dword:00000001\n";
  WriteFile(FilePath(), file);

  testing::internal::CaptureStderr();
  // First a change to another key, then one to the very key that holds the damaged lines. Neither
  // may drop or repeat them, and the second must not bring the messages up again.
  ASSERT_EQ(m_store.SetValue(kHklm, u"Software\\Other", k64, u"new", REG_DWORD, Dword(5)),
            Status::Ok);
  ASSERT_EQ(m_store.SetValue(kHklm, u"Software\\Keep", k64, u"good", REG_DWORD, Dword(2)),
            Status::Ok);
  // The pattern counted next begins with a newline, so it matches only messages that have another
  // line of output before them.
  std::string said = testing::internal::GetCapturedStderr();
  // A line for each of the five unreadable items, and one note that they stay.
  EXPECT_EQ(Occurrences(said, "\nregistry: " + FilePath()), 5u) << said;
  EXPECT_EQ(Occurrences(said, "stay in the file as they are"), 1u) << said;

  std::string text = FileText();
  for (const std::string& line : damaged) {
    // Exactly once: none would mean a lost line, two that a rewrite had added the kept line again.
    EXPECT_EQ(Occurrences(text, line), 1u) << EscapedForMessage(line) << " in\n" << text;
  }
  EXPECT_NE(text.find("\"good\"=dword:00000002\n"), std::string::npos) << text;
  Value value;
  // A new store has nothing in memory, so this proves that the value is in the file and readable
  // among the damaged lines.
  EXPECT_EQ(Store(m_scope.Folder()).GetValue(kHklm, u"Software\\Other", k64, u"new", &value),
            Status::Ok);

  testing::internal::CaptureStderr();
  ASSERT_EQ(m_store.DeleteKey(kHklm, u"Software\\Keep", k64, true), Status::Ok);
  said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(said, "registry.reg.rejected"), 1u) << said;
  text = FileText();
  const std::string rejected = ReadFile(FilePath() + ".rejected");
  // The rejected-lines file names the key the lines were kept in, so a person can tell where they
  // came from.
  EXPECT_NE(rejected.find("; kept in [HKEY_LOCAL_MACHINE\\Software\\Keep]"), std::string::npos)
      << rejected;
  // The lines have moved, not been copied: gone from the registry file and present once in the
  // other.
  for (const std::string& line : damaged) {
    EXPECT_EQ(Occurrences(text, line), 0u) << EscapedForMessage(line);
    EXPECT_EQ(Occurrences(rejected, line), 1u) << EscapedForMessage(line);
  }
}

// A file in another format or encoding is read as well as it can be, but a change would
// replace what the loader could not read: it is refused, said once, and the file stays.
TEST_F(StoreTest, AFileWhoseHeaderCannotBeReadIsNeverRewritten) {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"v\"=dword:1\r\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"the older format", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:1\n"},
      {"UTF-16LE without its mark", test::Utf16File(text, false, false)},
      {"UTF-16BE", test::Utf16File(text, true)},
      {"UTF-16 cut in a unit", test::Utf16File(text) + "\n"},
      {"binary", test::WithNuls("\x7F\x45LF\x02\x01\x01\0\0\0\n\x1b[2J")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(FilePath(), c.bytes);
    // A new store for each case, because the message is given once per store and an earlier case
    // would otherwise silence it.
    Store store(m_scope.Folder());
    testing::internal::CaptureStderr();
    // One change inside an existing key and one that needs a new key are both refused, yet the
    // reason is said only for the first.
    EXPECT_EQ(store.SetValue(kHklm, u"K", k64, u"w", REG_DWORD, Dword(2)),
              Status::FileNotRewritable);
    EXPECT_EQ(store.CreateKey(kHklm, u"New", k64, CreateMode::AllComponents, nullptr),
              Status::FileNotRewritable);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(said, "is left as it is"), 1u) << said;
    EXPECT_EQ(FileText(), c.bytes);
    // The lock file is there although nothing was written, but there must be no temporary and no
    // rejected-lines file.
    EXPECT_EQ(FilesIn(m_scope.Folder()),
              (std::vector<std::string>{"registry.lock", "registry.reg"}));
    // Bytes from the file must not reach the terminal raw: apart from line ends, control
    // characters are not allowed in the message.
    for (char ch : said) EXPECT_TRUE(uint8_t(ch) >= 0x20 || ch == '\n') << said;
  }
  Value value;  // what the older format's file holds is readable all the same
  WriteFile(FilePath(), cases[0].bytes);
  EXPECT_EQ(Store(m_scope.Folder()).GetValue(kHklm, u"K", k64, u"v", &value), Status::Ok);
}

TEST_F(StoreTest, TheEditorsUtf16ExportIsReadAndWrittenBackAsUtf8) {
  const std::u16string source =
      u"Windows Registry Editor Version 5.00\r\n\r\n; exported\r\n"
      u"[HKEY_LOCAL_MACHINE\\Software\\K]\r\n\"Name\"=\"Caf\u00E9 "
      u"\u266B\"\r\n\"Odd\"=dword:xyz\r\n";
  WriteFile(FilePath(), test::Utf16File(source));
  Value value;
  // Read before the first write, so the text is known to be decoded correctly from UTF-16 and the
  // write below starts from a good load.
  ASSERT_EQ(m_store.GetValue(kHklm, u"Software\\K", k64, u"Name", &value), Status::Ok);
  EXPECT_EQ(value.data, Sz(u"Caf\u00E9 \u266B"));
  ASSERT_EQ(m_store.SetValue(kHklm, u"Software\\K", k64, u"n", REG_DWORD, Dword(1)), Status::Ok);
  EXPECT_EQ(FileText(),
            "Windows Registry Editor Version 5.00\n"
            "; exported\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\Software\\K]\n"
            "\"Name\"=\"Caf\xC3\xA9 \xE2\x99\xAB\"\n"
            "\"n\"=dword:00000001\n"
            "\"Odd\"=dword:xyz\n");
}

// Sets the largest file this process may write, and puts the limit back afterwards. A write
// past it fails with EFBIG, as on a full disk (the signal it would raise is ignored).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    // Must come before the limit is lowered, since the default action of SIGXFSZ ends the process.
    // With the signal ignored, the write returns an error instead.
    m_previousHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_previous);
    rlimit limit = m_previous;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges. The limit holds for the whole process, so writes by other
    // threads fall under it too.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    // Undone in reverse order: the limit goes first, so no write can pass it while the default
    // signal action is back in force.
    setrlimit(RLIMIT_FSIZE, &m_previous);
    signal(SIGXFSZ, m_previousHandler);
  }

 private:
  rlimit m_previous{};
  void (*m_previousHandler)(int) = nullptr;
};

TEST_F(StoreTest, AFailedWriteIsSaidOnceReturnedAndLeavesTheFileAsItWas) {
  ASSERT_EQ(m_store.CreateKey(kHklm, u"K", k64, CreateMode::AllComponents, nullptr), Status::Ok);
  const std::string before = FileText();
  // Each byte becomes three characters in the file, a hex pair and a comma, so 8192 bytes need
  // about 24 KB, far over the limit of 4096 set below. The file as it stands fits easily.
  const Bytes large(8192, 0x11);
  auto failTwice = [&] {
    ScopedFileSizeLimit diskFull(4096);
    testing::internal::CaptureStderr();
    // The same change fails twice within one capture, so a message repeated for the second failure
    // would show in the text. EXPECT is needed because the lambda returns a string.
    EXPECT_EQ(m_store.SetValue(kHklm, u"K", k64, u"v", REG_BINARY, large), Status::IoError);
    EXPECT_EQ(m_store.SetValue(kHklm, u"K", k64, u"v", REG_BINARY, large), Status::IoError);
    return testing::internal::GetCapturedStderr();
  };
  const std::string said = failTwice();
  EXPECT_EQ(said, "registry: cannot write " + FilePath() + ": File too large\n");
  // The old content must be whole, not cut at 4096 bytes, and the file list then shows that the
  // failed attempt left nothing beside it.
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(FilesIn(m_scope.Folder()), (std::vector<std::string>{"registry.lock", "registry.reg"}));
  Value value;
  // The change must be taken back in memory as well, or this store would answer with a value no
  // other process can see.
  EXPECT_EQ(m_store.GetValue(kHklm, u"K", k64, u"v", &value), Status::ValueNotFound);

  // After a success, the next failure is said again.
  ASSERT_EQ(m_store.SetValue(kHklm, u"K", k64, u"w", REG_DWORD, Dword(1)), Status::Ok);
  // The text is the same as before, so the successful write in between has armed the message
  // again.
  EXPECT_EQ(failTwice(), said);
}

// A batch: its changes are seen in the process at once and reach the file in one write at
// the end of the outermost batch; another process's change meanwhile waits and is kept.
TEST_F(StoreTest, ABatchWritesItsChangesOnceAtItsEnd) {
  ASSERT_EQ(m_store.CreateKey(kHklm, u"K", k64, CreateMode::AllComponents, nullptr), Status::Ok);
  const std::string before = FileText();
  Store other(m_scope.Folder());
  Value value;
  // Declared outside the block because it is joined only after the outer batch has ended. Joining
  // inside would never return: the writer waits for the batch, and the batch for the join.
  std::thread otherWriter;
  {
    ScopedBatch outer(m_store);
    ASSERT_EQ(m_store.SetValue(kHklm, u"K", k64, u"a", REG_DWORD, Dword(1)), Status::Ok);
    {
      ScopedBatch inner(m_store);
      ASSERT_EQ(m_store.CreateKey(kHklm, u"K\\Sub", k64, CreateMode::LastComponent, nullptr),
                Status::Ok);
      ASSERT_EQ(m_store.SetValue(kHklm, u"K\\Sub", k64, u"b", REG_SZ, Sz(u"two")), Status::Ok);
    }
    // The inner batch has ended here and still nothing is written; only the end of the outer one
    // writes.
    EXPECT_EQ(FileText(), before);
    ASSERT_EQ(m_store.GetValue(kHklm, u"K\\Sub", k64, u"b", &value), Status::Ok);
    EXPECT_EQ(value.data, Sz(u"two"));
    // The other store answers from the file, without the pending change. It also answers at once,
    // so reading does not wait for an open batch.
    EXPECT_EQ(other.GetValue(kHklm, u"K", k64, u"a", &value), Status::ValueNotFound);
    // Whether this thread reaches its change before or after the batch ends is left open; the
    // result must be the same.
    otherWriter = std::thread([&] {
      EXPECT_EQ(other.SetValue(kHklm, u"K", k64, u"c", REG_DWORD, Dword(3)), Status::Ok);
    });
  }
  otherWriter.join();
  std::vector<Value> values;
  ASSERT_EQ(Store(m_scope.Folder()).EnumValues(kHklm, u"K", k64, &values), Status::Ok);
  // The two values are a from the batch and c from the other store. A writer that saved what it
  // had loaded before the batch would have lost a.
  EXPECT_EQ(values.size(), 2u);
  ASSERT_EQ(other.GetValue(kHklm, u"K\\Sub", k64, u"b", &value), Status::Ok);
  EXPECT_EQ(value.data, Sz(u"two"));
  EXPECT_EQ(FilesIn(m_scope.Folder()), (std::vector<std::string>{"registry.lock", "registry.reg"}));
}

// A batch whose write fails at its end says so, answers the failure and leaves the store and
// the file as they were before it.
TEST_F(StoreTest, ABatchThatCannotBeWrittenIsSaidAndUndone) {
  ASSERT_EQ(m_store.CreateKey(kHklm, u"K", k64, CreateMode::AllComponents, nullptr), Status::Ok);
  const std::string before = FileText();
  // Begins and ends the batch by hand because the test needs the status that EndBatch returns.
  m_store.BeginBatch();
  // Succeeds although the data is too large for the limit set below: inside a batch nothing is
  // written yet, so the failure can only appear at the end.
  ASSERT_EQ(m_store.SetValue(kHklm, u"K", k64, u"v", REG_BINARY, Bytes(8192, 0x11)), Status::Ok);
  {
    ScopedFileSizeLimit diskFull(4096);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_store.EndBatch(), Status::IoError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "registry: cannot write " + FilePath() + ": File too large\n");
  }
  EXPECT_EQ(FileText(), before);
  Value value;
  // The earlier Ok no longer counts: the value is gone from memory too, so the store agrees with
  // the file again.
  EXPECT_EQ(m_store.GetValue(kHklm, u"K", k64, u"v", &value), Status::ValueNotFound);
  // The lock is free again: changes are written through one by one.
  ASSERT_EQ(Store(m_scope.Folder()).SetValue(kHklm, u"K", k64, u"w", REG_DWORD, Dword(1)),
            Status::Ok);
  // The text comes from the write of the second store. Had the failed batch kept the lock, that
  // write would still be waiting.
  EXPECT_NE(FileText().find("\"w\"=dword:00000001"), std::string::npos);
}

TEST_F(StoreTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
  constexpr int kStores = 2, kThreadsPerStore = 3, kValuesPerThread = 20;
  ASSERT_EQ(m_store.CreateKey(kHklm, u"K", k64, CreateMode::AllComponents, nullptr), Status::Ok);
  std::vector<std::unique_ptr<Store>> stores;
  // Two stores of three threads each cover both kinds of contention: threads sharing one Store,
  // and separate stores that meet only at the file.
  for (int s = 0; s < kStores; ++s) stores.push_back(std::make_unique<Store>(m_scope.Folder()));
  std::vector<std::thread> threads;
  for (int s = 0; s < kStores; ++s) {
    for (int t = 0; t < kThreadsPerStore; ++t) {
      // The loop counters are captured by value because they change while the threads run. The
      // stores are captured by reference and must stay in place until the join below.
      threads.emplace_back([&, s, t] {
        for (int i = 0; i < kValuesPerThread; ++i) {
          // Names such as 1.2.19 are unique to a store, thread and step, so no write replaces
          // another. They are plain ASCII, which lets the characters be widened one by one.
          std::string name = std::to_string(s) + "." + std::to_string(t) + "." + std::to_string(i);
          EXPECT_EQ(stores[size_t(s)]->SetValue(kHklm, u"K", k64,
                                                std::u16string(name.begin(), name.end()), REG_DWORD,
                                                Dword(uint32_t(i))),
                    Status::Ok);
        }
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<Value> values;
  ASSERT_EQ(Store(m_scope.Folder()).EnumValues(kHklm, u"K", k64, &values), Status::Ok);
  // 2 x 3 x 20 = 120 values. Each write replaces the file as a whole, so a writer starting from an
  // outdated copy would drop values of others and lower this count.
  EXPECT_EQ(values.size(), size_t(kStores * kThreadsPerStore * kValuesPerThread));
}

TEST(StoreFailureTest, AnUnusableFolderGivesIoErrorAndNoCrash) {
  ScopedTemporaryStore scope;
  std::string file = scope.Folder() + "/plain-file";
  std::ofstream(file) << "x";
  // A plain file stands where a parent folder would be needed.
  Store store(file + "/state");  // its folder can never be created
  // A store whose file does not exist reads as empty, so the key is merely not found. Only the
  // attempt to write reports the failure.
  EXPECT_EQ(store.OpenKey(kHklm, u"K", k64), Status::KeyNotFound);
  EXPECT_EQ(store.CreateKey(kHklm, u"K", k64, CreateMode::AllComponents, nullptr), Status::IoError);

  // A registry file that cannot be read fails reads and writes alike, said once.
  std::filesystem::create_directory(scope.Folder() + "/registry.reg");
  Store unreadable(scope.Folder());
  testing::internal::CaptureStderr();
  // The empty path names the root itself, so the failure cannot be taken for a missing key. Unlike
  // the absent file above, a file that exists but cannot be read must not pass for an empty
  // registry, or the next write would replace it.
  EXPECT_EQ(unreadable.OpenKey(kHklm, u"", k64), Status::IoError);
  EXPECT_EQ(unreadable.SetValue(kHklm, u"", k64, u"v", REG_DWORD, Dword(1)), Status::IoError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "registry: cannot read " + scope.Folder() + "/registry.reg: Is a directory\n");
}

}  // namespace
}  // namespace registry
