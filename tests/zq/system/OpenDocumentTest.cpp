#include "zq/system/OpenDocument.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <string>

#include "tests/zq/system/SystemTestSupport.h"

namespace ZQ {
namespace {

// An opener that records its arguments, one a line, and fails for "fail:..." addresses.
class OpenDocumentTest : public ::testing::Test {
 protected:
  OpenDocumentTest() {
    m_folder.WriteFile("opener",
                       "#!/bin/sh\n"
                       "printf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/opened\"\n"
                       "case \"$1\" in fail:*) exit 4;; esac\n");
    chmod(m_folder.Native("opener").c_str(), 0755);
    SetDocumentOpener(m_folder.Native("opener"));
  }
  ~OpenDocumentTest() override { SetDocumentOpener("xdg-open"); }

  ScratchFolder m_folder;
};

TEST_F(OpenDocumentTest, TheOpenerGetsTheDocumentAsItsOneArgument) {
  m_folder.WriteFile("manual $(touch pwned).pdf", "%PDF");
  EXPECT_EQ(OpenDocument(u"https://example.com/support?a=1&b=2"), S_OK);
  EXPECT_EQ(OpenDocument(m_folder.Wide("manual $(touch pwned).pdf")), S_OK);
  EXPECT_EQ(OpenDocument(m_folder.Wide() + u"\\manual $(touch pwned).pdf"), S_OK);
  EXPECT_EQ(OpenDocument(u"fail:nothing-handles-this"), E_FAIL);  // the opener's failure
  EXPECT_EQ(OpenDocument(m_folder.Wide("missing.pdf")), E_FAIL);  // never started
  EXPECT_EQ(OpenDocument(u""), E_FAIL);
  EXPECT_FALSE(m_folder.Exists("pwned"));  // no shell ever saw the text
  const std::string manual = m_folder.Native("manual $(touch pwned).pdf");
  EXPECT_EQ(m_folder.ReadFile("opened"), "https://example.com/support?a=1&b=2\n" + manual + "\n" +
                                             manual + "\nfail:nothing-handles-this\n");
}

TEST_F(OpenDocumentTest, ARelativePathThatLooksLikeAnOptionIsGivenAsAPath) {
  m_folder.WriteFile("-help", "");
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(m_folder.Native());
  EXPECT_EQ(OpenDocument(u"-help"), S_OK);
  std::filesystem::current_path(previous);
  EXPECT_EQ(m_folder.ReadFile("opened"), "./-help\n");
}

TEST_F(OpenDocumentTest, AnOpenerThatStaysOrWhoseStatusIsLostCountsAsSuccess) {
  // An opener that runs the program itself stays until it ends: the call does not wait for
  // that. The opener here waits for the test to let it go.
  m_folder.WriteFile("staying",
                     "#!/bin/sh\n"
                     "d=$(dirname \"$0\")\n"
                     "while [ -d \"$d\" ] && [ ! -e \"$d/go\" ]; do sleep 0.01; done\n"
                     "exit 4\n");
  chmod(m_folder.Native("staying").c_str(), 0755);
  SetDocumentOpener(m_folder.Native("staying"), std::chrono::milliseconds(0));
  EXPECT_EQ(OpenDocument(u"https://example.com"), S_OK);
  m_folder.WriteFile("go", "");
  // With SIGCHLD ignored the system reaps the opener and keeps no status.
  SetDocumentOpener(m_folder.Native("opener"));
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous;
  sigaction(SIGCHLD, &ignore, &previous);
  const ZQRESULT ignored = OpenDocument(u"https://example.com/ignored");
  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(ignored, S_OK);
  EXPECT_EQ(m_folder.ReadFile("opened"), "https://example.com/ignored\n");
}

TEST_F(OpenDocumentTest, AMissingOpenerFails) {
  SetDocumentOpener(m_folder.Native("no-such-opener"));
  EXPECT_EQ(OpenDocument(u"https://example.com"), E_FAIL);
}

}  // namespace
}  // namespace ZQ
