#include "zq/system/File.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/zq/system/SystemTestSupport.h"

namespace ZQ {
namespace {

using ::testing::HasSubstr;

class FileTest : public ::testing::Test {
 protected:
  ScratchFolder m_folder;
};

// The message of the runtime error `action` throws, or "" when it throws none.
template <class Action>
std::string RuntimeErrorOf(Action&& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST_F(FileTest, OpeningFollowsTheFlags) {
  struct Case {
    const char* what;
    bool exists;
    uint32_t flags;
    ZQRESULT result;
    bool existsAfter;
  };
  const Case cases[] = {
      {"a missing file for reading", false, File::kRead, E_FAIL, false},
      {"a missing file for writing without create", false, File::kRead | File::kWrite, E_FAIL,
       false},
      {"a missing file with create is made empty", false, File::kReadWriteCreate, S_OK, true},
      {"an existing file with create keeps its bytes", true, File::kReadWriteCreate, S_OK, true},
      {"create exclusive makes a missing file", false, File::kReadWriteCreate | File::kExclusive,
       S_OK, true},
      {"create exclusive refuses an existing file", true, File::kReadWriteCreate | File::kExclusive,
       E_FAIL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(m_folder.Native("f.bin"));
    if (c.exists) m_folder.WriteFile("f.bin", "keep");
    File file;
    EXPECT_EQ(file.Open(m_folder.Wide(), u"f.bin", c.flags), c.result);
    EXPECT_EQ(file.IsOpen(), c.result == S_OK);
    EXPECT_EQ(m_folder.Exists("f.bin"), c.existsAfter);
    if (c.exists) {
      EXPECT_EQ(m_folder.ReadFile("f.bin"), "keep");
    }
    if (c.result == S_OK) {
      // A created file is the owner's to write and everyone's to read.
      struct stat info;
      ASSERT_EQ(stat(m_folder.Native("f.bin").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0022, 0u);
      EXPECT_EQ(info.st_mode & 0600, 0600u);
    }
  }
}

TEST_F(FileTest, OpenJoinsFolderAndNameAndRefusesAnEmptyPathOrASecondOpen) {
  m_folder.WriteFile("a.txt", "A");
  m_folder.WriteFile("b.txt", "B");
  File file(m_folder.Wide(), u"a.txt", File::kRead);
  EXPECT_EQ(file.GetPath(), m_folder.Wide("a.txt"));
  EXPECT_EQ(file.GetName(), WideString(u"a.txt"));
  // Open again: nothing changes, the first file stays.
  EXPECT_EQ(file.Open(m_folder.Wide("b.txt"), u"", File::kRead), S_FALSE);
  char c = 0;
  EXPECT_EQ(file.Read(&c, 1), 1);
  EXPECT_EQ(c, 'A');
  // A backslash separates as well as a slash.
  File backslashed(m_folder.Wide() + u"\\b.txt", u"", File::kRead);
  EXPECT_TRUE(backslashed.IsOpen());
  // A directory is no file.
  EXPECT_EQ(File().Open(m_folder.Wide(), u"", File::kRead), E_FAIL);

  File empty;
  EXPECT_THAT(RuntimeErrorOf([&] { empty.Open(u"", u"", File::kRead); }),
              HasSubstr("Runtime Error : invalid pathname : ZQ::File::Open : "));
  EXPECT_THAT(RuntimeErrorOf([&] { File(u"", u"", File::kRead); }), HasSubstr("invalid pathname"));
}

TEST_F(FileTest, ReadWriteSeekTruncateAndLength) {
  File file(m_folder.Wide(), u"data.bin", File::kReadWriteCreate);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Write("hello world", 11), 11);
  EXPECT_EQ(file.GetLength(), 11u);
  EXPECT_EQ(file.Write("HELLO", 5, 0), 5);  // at an explicit offset
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, 5), 5);  // the current position follows the write
  EXPECT_EQ(std::string(buffer, 5), " worl");
  EXPECT_EQ(file.Read(buffer, 16, 6), 5);  // up to the end
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file.Read(buffer, 16), 0);  // at the end
  EXPECT_EQ(file.Seek(-5, SEEK_END), 6);
  EXPECT_EQ(file.Seek(-100, SEEK_SET), -1);
  EXPECT_EQ(file.Trunc(5), S_OK);
  EXPECT_EQ(file.GetLength(), 5u);
  EXPECT_EQ(file.Trunc(8), S_OK);  // extends with zeros
  EXPECT_EQ(file.Read(buffer, 16, 0), 8);
  EXPECT_EQ(std::string(buffer, 8), std::string("HELLO\0\0\0", 8));
  file.Close();
  EXPECT_EQ(m_folder.ReadFile("data.bin"), std::string("HELLO\0\0\0", 8));
}

TEST_F(FileTest, AWriteAbove2GiBWritesEveryByte) {
  // The system writes at most about 2 GiB a call; the rest must follow. The bytes come from
  // a mapping that is never touched (the null device does not read them).
  const size_t count = (size_t(1) << 31) + 16;
  void* data = mmap(nullptr, count, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(data, MAP_FAILED);
  File sink(u"/dev/null", u"", File::kRead | File::kWrite);
  ASSERT_TRUE(sink.IsOpen());
  EXPECT_EQ(uint32_t(sink.Write(data, uint32_t(count))), uint32_t(count));
  munmap(data, count);
}

TEST_F(FileTest, AReadOnlyFileRefusesWritesBeforeTouchingTheFile) {
  m_folder.WriteFile("ro.txt", "original");
  File file(m_folder.Wide("ro.txt"), u"", File::kRead);
  char c;
  ASSERT_EQ(file.Read(&c, 1), 1);
  EXPECT_THAT(RuntimeErrorOf([&] { file.Write("X", 1, 0); }),
              HasSubstr("Runtime Error : file is read only : ZQ::File::Write : "));
  EXPECT_THAT(RuntimeErrorOf([&] { file.Trunc(0); }),
              HasSubstr("file is read only : ZQ::File::Trunc"));
  // Neither the bytes nor the position moved.
  EXPECT_EQ(m_folder.ReadFile("ro.txt"), "original");
  EXPECT_EQ(file.Seek(0, SEEK_CUR), 1);
}

TEST_F(FileTest, AClosedFileThrowsTheErrorOfItsSystemCall) {
  char buffer[4];
  File file(m_folder.Wide("missing"), u"x", File::kRead | File::kWrite);
  ASSERT_FALSE(file.IsOpen());
  EXPECT_THAT(RuntimeErrorOf([&] { file.Read(buffer, 4); }), HasSubstr("read : ZQ::File::Read"));
  EXPECT_THAT(RuntimeErrorOf([&] { file.Read(buffer, 4, 2); }),
              HasSubstr("lseek : ZQ::File::Read"));
  EXPECT_THAT(RuntimeErrorOf([&] { file.Write(buffer, 4); }), HasSubstr("write : ZQ::File::Write"));
  EXPECT_THAT(RuntimeErrorOf([&] { file.Write(buffer, 4, 2); }),
              HasSubstr("lseek : ZQ::File::Write"));
  EXPECT_THAT(RuntimeErrorOf([&] { file.Trunc(1); }), HasSubstr("ftruncate : ZQ::File::Trunc"));
  EXPECT_EQ(file.Seek(0, SEEK_SET), -1);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.Close(), S_OK);
}

TEST_F(FileTest, CopiesShareTheDescriptorAndTheLastCloseDeletes) {
  auto original = std::make_unique<File>(m_folder.Wide(), u"temp.bin",
                                         File::kReadWriteCreate | File::kDeleteOnClose);
  ASSERT_TRUE(original->IsOpen());
  auto copy = std::make_unique<File>(*original);
  original->Write("abc", 3);
  EXPECT_EQ(copy->Seek(0, SEEK_CUR), 3);  // one position for both

  EXPECT_EQ(original->Close(), S_OK);  // shared: stays open
  EXPECT_TRUE(original->IsOpen());
  original.reset();
  EXPECT_TRUE(m_folder.Exists("temp.bin"));
  char bytes[3];
  EXPECT_EQ(copy->Read(bytes, 3, 0), 3);
  copy.reset();  // the last holder closes and deletes
  EXPECT_FALSE(m_folder.Exists("temp.bin"));
}

TEST_F(FileTest, AWriteTheSystemCutsShortIsContinuedAndItsFailureReported) {
  // With a file-size limit of 60 bytes the system writes 60 of 100 bytes and refuses the
  // rest: the write goes on after the short count and reports the refusal.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 60;

  File file(m_folder.Wide(), u"big.bin", File::kReadWriteCreate);
  const std::string bytes(100, 'x');
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string error = RuntimeErrorOf([&] { file.Write(bytes.data(), 100); });
  const int32_t fits = file.Write(bytes.data(), 40, 0);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_THAT(error, HasSubstr("write : ZQ::File::Write"));
  EXPECT_EQ(fits, 40);
  EXPECT_EQ(file.GetLength(), 60u);
}

}  // namespace
}  // namespace ZQ
