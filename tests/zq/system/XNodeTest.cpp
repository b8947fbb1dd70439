/*
 * Checks a tree of property-list nodes: parsing it from text, reaching and creating nodes by path,
 * editing them, and writing the tree to a string or a file. Typically a test parses or builds a
 * tree, changes it through Find and the setters, and compares the written text character by
 * character. A refused document gives a null root, a message on stderr and, if wanted, the same
 * reason in an error node. The file tests run in a scratch folder of their own and also count its
 * entries, so that a leftover temporary file shows.
 */
#include "zq/system/XNode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/zq/system/SystemTestSupport.h"

namespace ZQ {
namespace {

using ::testing::HasSubstr;

// What the writer puts before the root when kWriteHeader is set; expected texts that begin with it
// must also end with the closing plist tag. The reader test uses it as input too.
constexpr char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The root stands at the left margin and each level below it is indented by one tab. A failed
// write is reported without ending the test, so the text written so far still gets compared.
std::string Written(const XNode& node, uint32_t options = 0) {
  XNode::OutputString out;
  EXPECT_EQ(node.Write(out, options), 0);
  return out.text;
}

// Parses, failing the test when the text is refused.
std::unique_ptr<XNode> Parsed(const std::string& text) {
  std::unique_ptr<XNode> root = XNode::Parse(text, "test");
  // A fatal assertion cannot be used in a function that returns a value, so a null root does reach
  // the caller, which has to check it before use.
  EXPECT_NE(root, nullptr) << text;
  return root;
}

TEST(XNodeTest, ASettingsFileAfterOneIntegerWasSet) {
  std::unique_ptr<XNode> root = Parsed("<dict><key>Application</key><string>Panel</string></dict>");
  ASSERT_NE(root, nullptr);
  // The dot separates two steps: a dict named 1_0_0 is created in the root, and RendererType
  // inside it.
  XNode* renderer = root->Find("1_0_0.RendererType", XNode::kFindCreate);
  ASSERT_NE(renderer, nullptr);
  // Find hands out a new last node without a type; SetInt makes it an integer as well as giving it
  // the value.
  renderer->SetInt(1);
  EXPECT_EQ(Written(*root, XNode::kWriteHeader),
            std::string(kHeader) +
                "<dict>\n"
                "\t<key>Application</key><string>Panel</string>\n"
                "\t<key>1_0_0</key><dict>\n"
                "\t\t<key>RendererType</key><integer>1</integer>\n"
                "\t</dict>\n"
                "</dict>\n"
                "</plist>\n");
}

TEST(XNodeTest, TheWriterShowsEachTypeAndEscapesText) {
  XNode root(nullptr, XNode::kDict);
  root.Find("empty", XNode::kFindCreate)->SetType(XNode::kDict);
  // The volatile mark goes to the last node and not to the dict created on the way. That dict is
  // therefore written even without kWriteIncludeVolatile, but as an empty one.
  XNode* hidden = root.Find("onlyVolatile.inner", XNode::kFindCreateVolatile);
  hidden->SetInt(3);
  XNode* on = root.Find("on", XNode::kFindCreate);
  on->SetType(XNode::kBool);
  // The text of a bool is read in any case, so this writes the true element.
  on->SetText("TRUE");
  on->SetVisible(true);
  on->SetLocked(true);
  XNode* half = root.Find("half", XNode::kFindCreate);
  half->SetType(XNode::kReal);
  half->SetText("0.5");
  // SetString sets the type as well, so no SetType is needed. The key has neither a dot nor an
  // index, which makes it a single step of the path.
  root.Find("a<b&\"c'>", XNode::kFindCreate)->SetString("x < y & \"z\"");
  XNode* data = root.Find("raw", XNode::kFindCreate);
  data->SetType(XNode::kData);
  data->SetText("<not/>&markup");
  XNode* list = root.Find("list", XNode::kFindCreate);
  // Constructing a node with a parent appends it to that parent, which then holds it; nothing here
  // has to delete the two items.
  list->SetType(XNode::kArray);
  (new XNode(list, XNode::kString))->SetText("first");
  (new XNode(list, XNode::kInteger))->SetText("-7");

  // Children come out in the order in which they were created, not sorted by key.
  EXPECT_EQ(Written(root),
            "<dict>\n"
            "\t<key>empty</key><dict/>\n"
            "\t<key>onlyVolatile</key><dict/>\n"
            "\t<key>on</key><true visible=\"true\" locked=\"true\"/>\n"
            "\t<key>half</key><real>0.500000</real>\n"
            "\t<key>a&lt;b&amp;&quot;c&apos;&gt;</key>"
            "<string>x &lt; y &amp; &quot;z&quot;</string>\n"
            "\t<key>raw</key><data>&lt;not/&gt;&amp;markup</data>\n"
            "\t<key>list</key><array>\n"
            "\t\t<string>first</string>\n"
            "\t\t<integer>-7</integer>\n"
            "\t</array>\n"
            "</dict>\n");
  // Volatile nodes are written when asked for, and the marks only when annotating.
  EXPECT_THAT(Written(root, XNode::kWriteIncludeVolatile),
              HasSubstr("\t<key>onlyVolatile</key><dict>\n"
                        "\t\t<key>inner</key><integer>3</integer>\n"
                        "\t</dict>\n"));
  EXPECT_THAT(Written(root, XNode::kWriteIncludeVolatile | XNode::kWriteAnnotate),
              HasSubstr("<key>inner</key><integer volatile=\"true\">3</integer>"));

  // A piece of any length is written whole.
  XNode longText(nullptr, XNode::kString);
  longText.SetText(std::string(100000, 'x'));
  EXPECT_EQ(Written(longText), "<string>" + std::string(100000, 'x') + "</string>\n");
}

// The replacement character is U+FFFD, the bytes EF BF BD. A sequence with the right shape but a
// forbidden value counts as one character: ED A0 80 gives one replacement. Bytes that do not form
// a whole sequence are replaced one by one: E2 82 before an x gives two.
TEST(XNodeTest, TextThatCannotStandInADocumentIsWrittenAsReplacementCharacters) {
  struct Case {
    const char* what;
    std::string text;
    std::string written;  // between <string> and </string>, and as read back
  };
  // Some literals are split because a hex escape takes in each hex digit that follows it: without
  // the split, the b after \x1F would become part of the escape.
  const Case cases[] = {
      {"tab, line feed and DEL stay", "a\tb\nc\x7F", "a\tb\nc\x7F"},
      {"a control character",
       std::string("a\x01\x1F"
                   "b"),
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"a surrogate's three bytes are one character",
       "c\xED\xA0\x80"
       "d",
       "c\xEF\xBF\xBD"
       "d"},
      {"U+FFFE", "\xEF\xBF\xBE", "\xEF\xBF\xBD"},
      {"an overlong form", "\xE0\x80\xAF", "\xEF\xBF\xBD"},
      {"bytes that start nothing", "\xC0\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a sequence cut short",
       "\xE2\x82"
       "x",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "x"},
      {"characters of two to four bytes stay", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XNode node(nullptr, XNode::kString);
    node.SetText(c.text);
    const std::string document = Written(node);
    EXPECT_EQ(document, "<string>" + c.written + "</string>\n");
    // Replacement characters are themselves allowed in a document, so reading the text back must
    // change nothing more.
    std::unique_ptr<XNode> back = Parsed(document);
    if (back != nullptr) {
      EXPECT_EQ(back->GetText(), c.written);
    }
  }
}

TEST(XNodeTest, TheReaderTakesWhatTheFormatAllows) {
  struct Case {
    const char* what;
    std::string document;
    std::string expected;  // the tree written back without the header
  };
  // Integers take C's prefixes and are clamped: 0x1F is 31, 010 is octal 8, and 99999999999
  // becomes 2147483647. Reals are held as floats and printed with six decimals: -0X1.8p-1 is -1.5
  // times 0.5, so -0.750000; 1e40 exceeds the float range and gives inf; 1e-50 is too small and
  // gives zero. Conversion stops at the first character that does not fit, so 2.5x is 2.5 and a
  // text with no number is zero. Attribute names and values match in any case, and locked="no"
  // sets no mark.
  const Case cases[] = {
      {"a full document",
       std::string(kHeader) + "<dict><key>n</key><integer>5</integer></dict>"
                              "</plist>",
       "<dict>\n\t<key>n</key><integer>5</integer>\n</dict>\n"},
      {"element names in any case", "<DICT><Key>b</Key><TRUE/><key>c</key><False/></DICT>",
       "<dict>\n\t<key>b</key><true/>\n\t<key>c</key><false/>\n</dict>\n"},
      {"integers read as C reads them",
       "<array><integer>0x1F</integer><integer>010</integer>"
       "<integer>99999999999</integer></array>",
       "<array>\n\t<integer>31</integer>\n\t<integer>8</integer>\n\t<integer>2147483647</integer>"
       "\n</array>\n"},
      {"text split by references is joined",
       "<dict><key>a&amp;b</key><data>1&lt;2\n3</data>"
       "<key>s</key><string>x&#233;y</string></dict>",
       "<dict>\n\t<key>a&amp;b</key><data>1&lt;2\n3</data>\n"
       "\t<key>s</key><string>x\xC3\xA9y</string>\n</dict>\n"},
      {"attributes read back",
       "<dict><key>k</key><string VISIBLE=\"True\" locked=\"no\">v"
       "</string></dict>",
       "<dict>\n\t<key>k</key><string visible=\"true\">v</string>\n</dict>\n"},
      {"real numbers read as C's %f conversion reads them",
       "<array><real>0x1p4</real><real> -0X1.8p-1</real><real>+1.5e1</real><real>1e40</real>"
       "<real>-1e40</real><real>INF</real><real>-infinity</real><real>1e-50</real>"
       "<real>2.5x</real><real>none</real></array>",
       "<array>\n\t<real>16.000000</real>\n\t<real>-0.750000</real>\n\t<real>15.000000</real>"
       "\n\t<real>inf</real>\n\t<real>-inf</real>\n\t<real>inf</real>\n\t<real>-inf</real>"
       "\n\t<real>0.000000</real>\n\t<real>2.500000</real>\n\t<real>0.000000</real>\n"
       "</array>\n"},
      {"carriage returns between lines", "<dict>\r\n\t<key>r</key><real>2.25</real>\r\n</dict>\r\n",
       "<dict>\n\t<key>r</key><real>2.250000</real>\n</dict>\n"},
      {"unknown elements change nothing", "<dict><key>k</key><comment/><integer>1</integer></dict>",
       "<dict>\n\t<key>k</key><integer>1</integer>\n</dict>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<XNode> root = Parsed(c.document);
    // Parsed has already recorded the failure; the remaining rows still run.
    if (root == nullptr) continue;
    // Building the tree while parsing must not leave it marked as changed.
    EXPECT_FALSE(root->IsDirty());
    // The plist element is not a node of the tree: in the first row the root is the dict inside
    // it.
    EXPECT_EQ(Written(*root), c.expected);
  }
}

TEST(XNodeTest, RefusedDocumentsNameTheLineAndLeaveNothingBehind) {
  std::string deep;
  // Leaves kMaxDepth arrays open, so a value placed inside them would stand on level 64, one past
  // the last level allowed.
  for (uint32_t i = 0; i < XNode::kMaxDepth; ++i) deep += "<array>";
  std::string deepest = deep;  // 64 arrays: levels 0 to 63, the last one empty
  for (uint32_t i = 0; i < XNode::kMaxDepth; ++i) deepest += "</array>";
  EXPECT_NE(XNode::Parse(deepest, "deep"), nullptr);

  struct Case {
    const char* what;
    std::string document;
    const char* message;
  };
  const Case cases[] = {
      {"a missing end tag", "<dict>\n<key>a</key>\n<string>b</dict>", "doc:3: mismatched tag"},
      {"nesting deeper than the levels", deep + "\n<string>x</string>",
       "doc:2: nesting deeper than 64 levels"},
      {"a second value at the top", "<plist><dict/>\n<dict/></plist>",
       "doc:2: a value outside the document's one top-level container"},
      {"no element", "", "doc:1: no element found"},
      {"an entity that is not declared", "<string>&nope;</string>", "doc:1: undefined entity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XNode errorNode;
    ::testing::internal::CaptureStderr();
    // The capture has to surround the parse, because the message is printed during it; fetching
    // the captured text ends the capture for this row.
    EXPECT_EQ(XNode::Parse(c.document, "doc", &errorNode), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(c.message) + "\n");
    // The colon after doc is followed by a digit, so the first colon with a space is the one
    // behind the line number: "doc:3: mismatched tag" yields "mismatched tag".
    const std::string reason = std::string(c.message).substr(std::string(c.message).find(": ") + 2);
    // Takes the single character after "doc:", which is enough while the expected lines stay below
    // 10.
    const std::string line = std::string(c.message).substr(4, 1);
    EXPECT_EQ(errorNode.GetText(), "XML Load Error \"" + reason + "\" line " + line);
  }
}

TEST(XNodeTest, FindCreatesAndConvertsAlongThePath) {
  std::unique_ptr<XNode> root = Parsed(
      "<dict><key>Name</key><string>s</string><key>list</key><array>"
      "<integer>1</integer><integer>2</integer></array></dict>");
  ASSERT_NE(root, nullptr);
  // Keys match whatever the case of ASCII letters; indexes count from 0.
  EXPECT_EQ(root->Find("NAME")->GetText(), "s");
  // A name and an index may share one step: this is the second item of the array stored under
  // list.
  EXPECT_EQ(root->Find("List[1]")->GetInt(), 2);
  EXPECT_EQ(root->Find("[0]"), root->GetChild(0));
  // An empty path means the node itself.
  EXPECT_EQ(root->Find(""), root.get());
  EXPECT_EQ(root->Find("missing.child"), nullptr);
  EXPECT_EQ(root->Find("list[5]"), nullptr);

  // A string on the way becomes a dict holding the new untyped child.
  XNode* child = root->Find("name.child", XNode::kFindCreate);
  ASSERT_NE(child, nullptr);
  // The former string value gives way to the child; a caller that creates paths through existing
  // values replaces them.
  EXPECT_EQ(root->Find("name")->GetType(), XNode::kDict);
  EXPECT_EQ(root->Find("name")->CountChildren(true), 1u);
  EXPECT_EQ(child->GetType(), XNode::kNone);
  EXPECT_TRUE(root->IsDirty());

  // An index on an empty dict makes it an array of dicts up to the index.
  XNode empty(nullptr, XNode::kDict);
  // Index 2 needs three items, so items 0 and 1 are created as dicts along with the one returned.
  XNode* third = empty.Find("[2]", XNode::kFindCreate);
  EXPECT_EQ(empty.GetType(), XNode::kArray);
  EXPECT_EQ(empty.CountChildren(true), 3u);
  EXPECT_EQ(third, empty.GetChild(2));
  EXPECT_EQ(third->GetType(), XNode::kDict);
  // An empty slot is not filled.
  empty.ResizeArray(5);
  // Growing the array from 3 to 5 added the slots 3 and 4 without nodes in them.
  EXPECT_EQ(empty.Find("[3]", XNode::kFindCreate), nullptr);

  // Removing through Find.
  EXPECT_EQ(root->Find("list[0]", XNode::kFindRemove), nullptr);
  // Removal answers null even when it succeeds, so the effect is checked here: the item with value
  // 2 has moved from index 1 to index 0.
  EXPECT_EQ(root->Find("list[0]")->GetInt(), 2);
}

// A change marks its node and then climbs through the parents. It ends at a node that is dirty
// already, whose parents are taken to have been told, or at a volatile one. So a child left dirty
// below a volatile node passes on no further change, even once that mark is gone, until its own
// dirty mark is cleared.
TEST(XNodeTest, DirtyMarksClimbToTheFirstDirtyOrVolatileNode) {
  std::unique_ptr<XNode> root = Parsed(
      "<dict><key>a</key><dict><key>b</key><dict>"
      "<key>c</key><integer>1</integer></dict></dict></dict>");
  ASSERT_NE(root, nullptr);
  XNode* a = root->Find("a");
  XNode* b = root->Find("a.b");
  XNode* c = root->Find("a.b.c");
  c->SetInt(1);  // the same value: nothing changes
  EXPECT_FALSE(c->IsDirty());
  b->SetVolatile(true);
  c->SetInt(2);
  EXPECT_TRUE(c->IsDirty());
  EXPECT_FALSE(b->IsDirty());  // a volatile node stops the climb
  EXPECT_FALSE(a->IsDirty());
  b->SetVolatile(false);
  c->SetInt(3);  // c is dirty already: the climb stops at once
  EXPECT_FALSE(b->IsDirty());
  // Clearing works downwards: c is still dirty from the steps above, and the last check finds it
  // clean although the call is made on the root.
  root->MarkDirty(false);
  b->SetText("ignored");  // a dict keeps its value but is marked
  EXPECT_TRUE(root->IsDirty());
  root->MarkDirty(false);
  EXPECT_FALSE(c->IsDirty());
}

TEST(XNodeTest, ANodeInTwoContainersLivesUntilTheLastReleasesIt) {
  XNode left(nullptr, XNode::kArray);
  XNode right(nullptr, XNode::kDict);
  // The array holds the node first; the key set next is what the dict finds it by after
  // AppendChild makes it a second holder.
  XNode* shared = new XNode(&left, XNode::kString);
  shared->SetKey("k");
  right.AppendChild(shared);
  left.RemoveChild(shared);
  EXPECT_EQ(right.Find("k"), shared);  // still held by right
  right.ClearValue();                  // the last holder deletes it
  EXPECT_EQ(right.GetType(), XNode::kNone);
  XNode* replaced = new XNode(&left, XNode::kInteger);
  left.SetAt(0, new XNode(nullptr, XNode::kBool));
  // The new node is allocated while the old one is still alive, so the two addresses differ. The
  // old pointer is compared but must not be followed, as its last holder has let go of it.
  EXPECT_NE(left.GetChild(0), replaced);
}

// GoogleTest builds a new fixture for each test, so each starts with an empty folder and the entry
// counts are exact.
class XNodeFileTest : public ::testing::Test {
 protected:
  ScratchFolder m_folder;
};

TEST_F(XNodeFileTest, SavingReplacesTheFileWholeOrNotAtAll) {
  std::unique_ptr<XNode> root = Parsed("<dict><key>k</key><string>new</string></dict>");
  ASSERT_NE(root, nullptr);
  const std::string path = m_folder.Native("settings.ini");
  // SaveFile returns 0 or an errno value, and it does not create missing folders.
  EXPECT_EQ(root->SaveFile(m_folder.Native("missing/settings.ini"), 0), ENOENT);

  m_folder.WriteFile("settings.ini", "old contents");
  chmod(path.c_str(), 0640);
  // A file-size limit makes the write fail half way: the old file stays as it was.
  struct sigaction ignore = {};
  // Writing past the size limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit limited = saved;
  // The dict alone takes 49 bytes, so 40 stops the write partway. Lowering just the soft limit
  // lets the process raise it again afterwards.
  limited.rlim_cur = 40;
  setrlimit(RLIMIT_FSIZE, &limited);
  // The result is kept and checked after the limit and the signal handler are restored, so that
  // the test's own output does not run into the limit.
  const int failed = root->SaveFile(path, 0);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(failed, EFBIG);
  EXPECT_EQ(m_folder.ReadFile("settings.ini"), "old contents");

  EXPECT_EQ(root->SaveFile(path, 0), 0);
  std::unique_ptr<XNode> back = XNode::LoadFile(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Find("k")->GetText(), "new");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);  // the file keeps its mode
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Native()),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file is left
}

TEST_F(XNodeFileTest, SavingThroughALinkReplacesTheFileItPointsTo) {
  std::unique_ptr<XNode> root = Parsed("<dict><key>k</key><string>new</string></dict>");
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(std::filesystem::create_directory(m_folder.Native("real")));
  m_folder.WriteFile("real/settings.ini", "old");
  chmod(m_folder.Native("real/settings.ini").c_str(), 0600);
  // A chain: an absolute link to a relative one, read from the link's own folder.
  std::filesystem::create_symlink("real/settings.ini", m_folder.Native("relative.ini"));
  // Saving to chain.ini passes through relative.ini to real/settings.ini. The links must stay
  // links, and the target must get the new text while keeping its mode.
  std::filesystem::create_symlink(m_folder.Native("relative.ini"), m_folder.Native("chain.ini"));
  std::filesystem::create_symlink("real/new.ini", m_folder.Native("dangling.ini"));
  std::filesystem::create_symlink("loop.ini", m_folder.Native("loop.ini"));

  EXPECT_EQ(root->SaveFile(m_folder.Native("chain.ini"), 0), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(m_folder.Native("chain.ini")));
  EXPECT_TRUE(std::filesystem::is_symlink(m_folder.Native("relative.ini")));
  EXPECT_THAT(m_folder.ReadFile("real/settings.ini"), HasSubstr("<string>new</string>"));
  struct stat info;
  ASSERT_EQ(stat(m_folder.Native("real/settings.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A link to a file not made yet makes it.
  EXPECT_EQ(root->SaveFile(m_folder.Native("dangling.ini"), 0), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(m_folder.Native("dangling.ini")));
  EXPECT_THAT(m_folder.ReadFile("real/new.ini"), HasSubstr("<string>new</string>"));
  // The link points to itself, so following it comes to no file and the save gives up with ELOOP.
  EXPECT_EQ(root->SaveFile(m_folder.Native("loop.ini"), 0), ELOOP);
  // No temporary file is left anywhere.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Native("real")),
                          std::filesystem::directory_iterator()),
            2);
  // The five entries are the folder real and the four links.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Native()),
                          std::filesystem::directory_iterator()),
            5);
}

TEST_F(XNodeFileTest, SavingReplacesOnlyARegularFile) {
  std::unique_ptr<XNode> root = Parsed("<dict><key>k</key><string>new</string></dict>");
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(std::filesystem::create_directory(m_folder.Native("folder")));
  // Opening a pipe for writing blocks while it has no reader, so the save has to look at the kind
  // of file before opening it.
  ASSERT_EQ(mkfifo(m_folder.Native("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("pipe", m_folder.Native("to-pipe"));
  EXPECT_EQ(root->SaveFile(m_folder.Native("folder"), 0), EISDIR);
  EXPECT_EQ(root->SaveFile(m_folder.Native("pipe"), 0), EINVAL);
  // The link is followed first, so the answer is the same as for the pipe itself.
  EXPECT_EQ(root->SaveFile(m_folder.Native("to-pipe"), 0), EINVAL);
  EXPECT_TRUE(std::filesystem::is_directory(m_folder.Native("folder")));
  EXPECT_TRUE(std::filesystem::is_fifo(m_folder.Native("pipe")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Native()),
                          std::filesystem::directory_iterator()),
            3);
}

TEST_F(XNodeFileTest, LoadingRefusesWhatCannotBeADocument) {
  EXPECT_EQ(XNode::LoadFile(m_folder.Native("absent.ini")), nullptr);
  // The text alone reaches the limit and the tags push the file past it. The long text starts on
  // the second line, which is the line the message names.
  m_folder.WriteFile("huge.ini", "<array>\n<string>" + std::string(XNode::kMaxFileBytes, 'x') +
                                     "</string>\n</array>\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(XNode::LoadFile(m_folder.Native("huge.ini")), nullptr);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("huge.ini:2: document larger than 16777216 bytes\n"));
}

// Python's plistlib reads what the writer writes, and the reader reads what plistlib writes.
TEST_F(XNodeFileTest, PythonsPlistlibAgreesBothWays) {
  if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with plistlib is not available";
  }
  std::unique_ptr<XNode> root = Parsed(
      "<dict><key>Application</key><string>Caf\xC3\xA9 &amp; &lt;Co&gt;</string>"
      "<key>1_0_0</key><dict><key>RendererType</key><integer>-2</integer>"
      "<key>Ratio</key><real>0.25</real><key>On</key><true/>"
      "<key>Skins</key><array><string>a</string><string/></array><key>Empty</key><dict/>"
      "</dict></dict>");
  ASSERT_NE(root, nullptr);
  // No option is passed, yet plistlib recognises an XML property list by its opening XML
  // declaration or plist element, so the saved file has to begin with one of them.
  ASSERT_EQ(root->SaveFile(m_folder.Native("ours.plist"), 0), 0);
  m_folder.WriteFile("check.py",
                     "import json, plistlib, sys\n"
                     "with open(sys.argv[1], 'rb') as f: data = plistlib.load(f)\n"
                     "with open(sys.argv[2], 'w') as f: json.dump(data, f, sort_keys=True)\n"
                     "theirs = {'Name': 'x\\u00e9 <&>', 'Count': 2147483647, 'Low': -5,\n"
                     "          'Flags': [True, False], 'Nested': {'Half': 0.5, 'List': []}}\n"
                     "with open(sys.argv[3], 'wb') as f: plistlib.dump(theirs, f)\n");
  const std::string command = "python3 " + m_folder.Native("check.py") + " " +
                              m_folder.Native("ours.plist") + " " + m_folder.Native("ours.json") +
                              " " + m_folder.Native("theirs.plist");
  // The script exits with 0 when no step raised an exception, so this also proves that plistlib
  // accepted the file.
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Sorted keys make the text predictable: digits sort before letters, so 1_0_0 comes first. The
  // JSON writer escapes the accented letter, and the real written with six decimals reads back as
  // 0.25.
  EXPECT_EQ(m_folder.ReadFile("ours.json"),
            "{\"1_0_0\": {\"Empty\": {}, \"On\": true, \"Ratio\": 0.25, \"RendererType\": -2, "
            "\"Skins\": [\"a\", \"\"]}, \"Application\": \"Caf\\u00e9 & <Co>\"}");

  std::unique_ptr<XNode> theirs = XNode::LoadFile(m_folder.Native("theirs.plist"));
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(theirs->Find("name")->GetText(), "x\xC3\xA9 <&>");
  EXPECT_EQ(theirs->Find("Count")->GetInt(), 2147483647);
  EXPECT_EQ(theirs->Find("Low")->GetInt(), -5);
  EXPECT_TRUE(theirs->Find("Flags[0]")->GetBool());
  EXPECT_EQ(theirs->Find("Flags[1]")->GetType(), XNode::kBool);
  EXPECT_FALSE(theirs->Find("Flags[1]")->GetBool());
  // One half has an exact float value, so comparing for equality is sound here.
  EXPECT_EQ(theirs->Find("Nested.Half")->GetReal(), 0.5f);
  // An empty list must come back as an array without items, not as a node without a type.
  EXPECT_EQ(theirs->Find("Nested.List")->GetType(), XNode::kArray);
  EXPECT_EQ(theirs->Find("Nested.List")->CountChildren(true), 0u);
}

}  // namespace
}  // namespace ZQ
