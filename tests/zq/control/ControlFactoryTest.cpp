// The control factory and skin manager: registration and cached create functions, lookups by
// control name, the default font, skin loading over JSON, XML and neither, the product's main
// control built by a stand-in class set, and the root window's rectangle and sizing rule.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ui/Resources.h"
#include "tests/zq/control/ControlTestFixture.h"
#include "zq/skin/XmlSkin.h"

namespace ZQ::test {
namespace {

namespace fs = std::filesystem;

// Stand-ins for the product's control classes until they exist: each records its class.
template <int N>
class Stand : public LControl {
 public:
  Stand(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) { ++made; }
  static inline int made = 0;
};
using MainStandIn = Stand<0>;
using ViewStandIn = Stand<1>;
using LabelStandIn = Stand<2>;

// Matches the signature of a create function but gives a null control, for the case of a
// registered class that declines to create.
ControlRCPtr CreateNothing(const RCPtr<LControlDescriptor>&, const ControlRCPtr&,
                           const RCPtr<LControlRootWindow>&) {
  return {};
}

// Owns one directory for the length of a test and removes it with its contents at the end.
// Declared before the factory that reads from it, it also outlives that factory.
struct TempFolder {
  TempFolder() {
    // Has to be a writable array, because mkdtemp replaces the six X characters in place with a
    // unique suffix.
    char pattern[] = "/tmp/zq_factory_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() { fs::remove_all(path); }
  void Write(const char* name, const std::string& text) const {
    // The stream is a temporary, so it is closed by the end of the statement and the file is
    // complete before a factory loads it. Binary mode keeps the bytes as given.
    std::ofstream(path / name, std::ios::binary) << text;
  }
  WideString Root() const { return WideString(path.string().c_str()); }
  fs::path path;
};

// Builds the layout object of one control in the document. Both axes share one text: the parent's
// full size at offset 0, without minimum or maximum values.
std::string JsonLayout(int lOrder, bool visible) {
  const std::string axis =
      R"({"position": {"anchor": 0.0, "docked": false, "reference": "parent", "relOffset": 0.0, "absOffset": 0},
          "size": {"reference": "parent", "relOffset": 1.0, "absOffset": 0},
          "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0},
          "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0}})";
  return R"({"clip": true, "zOrder": 0, "tabStop": -1, "visible": )" +
         std::string(visible ? "true" : "false") + R"(, "lOrder": )" + std::to_string(lOrder) +
         R"(, "xPlacement": )" + axis + R"(, "yPlacement": )" + axis + "}";
}

// An application descriptor whose skin "Main" has the main control (class
// ControlPanel.MainControl, invisible in the document) with a view and a label below it.
std::string JsonDescriptor() {
  // The view comes before the label in the text but has the higher lOrder, 1 against 0. The title
  // exists in two languages, so a test can tell which one was chosen. The main control is
  // invisible here, which ExpectMainControl relies on to see it made visible.
  return R"({"name": "Panel", "locales": [9, 7],
    "colorizers": [{"name": "White", "type": "solid", "color": "#FFFFFFFF"}],
    "parts": [{"name": "Back", "width": 4, "height": 4, "resize": "tile", "colorizer": "White"}],
    "looks": [{"name": "Transparent", "clientPart": {"name": "Back", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0}}],
    "controls": [
      {"class": "ControlPanel.MainControl", "skin": "Main", "lookList": ["Transparent"], "subControls": [
        {"name": "viewDevice", "class": "ControlPanel.View.Device", "skin": "Main", "layout": )" +
         JsonLayout(1, true) + R"(},
        {"name": "labelVersionNumber", "class": "Framework.Label", "skin": "Main", "layout": )" +
         JsonLayout(0, true) + R"(}]},
      {"class": "ControlPanel.View.Device", "skin": "Main", "lookList": ["Transparent"]},
      {"class": "Framework.Label", "skin": "Main", "lookList": ["Transparent"]}],
    "skins": [{"name": "Main", "font": {"family": "DejaVu Sans", "size": 9.0, "style": 0},
      "stringTable": [{"id": "TITLE", "strings": [{"lcid": 9, "text": "Panel"}, {"lcid": 7, "text": "Tafel"}]}],
      "subControls": [{"name": "mainControl", "class": "ControlPanel.MainControl", "skin": "Main",
                       "layout": )" +
         JsonLayout(0, false) + R"(}]}]})";
}

// Each table ID is a scope and a name joined by a bar. The three forms are an empty scope for the
// skin's table, the application name for the main control, and the parent's class for a child. The
// application is called PanelXml here, unlike the factory's Panel, so a lookup with the wrong one
// of the two would find nothing.
const char kXmlStrings[] = R"(<Strings><Application Name="PanelXml"/>
  <StringTable ID="|PanelXml"><String ID="TITLE"><Locale LCID="9">Panel</Locale></String></StringTable>
  <StringTable ID="PanelXml|mainControl"><String ID="LABEL"><Locale LCID="9">Main</Locale></String></StringTable>
  <StringTable ID="ControlPanel.MainControl|labelVersionNumber"><String ID="LABEL"><Locale LCID="9">1.0</Locale></String></StringTable>
</Strings>)";
const char kXmlFramework[] =
    R"(<Strings><StringTable ID="Framework|x"><String ID="OK"><Locale LCID="9">OK</Locale></String></StringTable></Strings>)";
// The label has no LayoutOrder and is listed after the view, which has 1. The loaded list must
// nevertheless start with the label. The font size of 10 differs from the base size of 9, so a
// test can see that it was read.
const char kXmlSkins[] = R"(<Document><Application Name="PanelXml"/>
  <Skins><Skin Name="Main" FontName="DejaVu Sans" FontSize="10">
    <SubControl Class="ControlPanel.MainControl" Name="mainControl" IsVisible="False" XSizeToControl="Parent" XSizeRel="1">
      <Skin Name="Main"/>
      <SubControl Class="ControlPanel.View.Device" Name="viewDevice" LayoutOrder="1"><Skin Name="Main"/></SubControl>
      <SubControl Class="Framework.Label" Name="labelVersionNumber"><Skin Name="Main"/></SubControl>
    </SubControl>
  </Skin></Skins></Document>)";

class ControlFactoryTest : public ControlTest {
 protected:
  // On the factory under test and on the application's, which creates the children.
  void RegisterStandIns(LControlFactory& factory) {
    // The factory under test creates the main control, but its children come from the
    // application's factory, so a registration missing on either one would make the creation fail.
    for (LControlFactory* f : {&factory, &app.factory}) {
      f->RegisterControlClass(u"ControlPanel.MainControl", &CreateControlOf<MainStandIn>);
      f->RegisterControlClass(u"ControlPanel.View.Device", &CreateControlOf<ViewStandIn>);
      f->RegisterControlClass(u"Framework.Label", &CreateControlOf<LabelStandIn>);
    }
  }
  // The main control built as the application builds it, checked against the stand-ins.
  void ExpectMainControl(LControlFactory& factory) {
    // Taken before the creation, because the counters also hold what earlier tests made.
    const int mains = MainStandIn::made, views = ViewStandIn::made, labels = LabelStandIn::made;
    const RCPtr<LControl> main =
        factory.CreateRootControlByName(u"mainControl", RCPtr<LControlRootWindow>(window.Get()));
    // Returns from this helper before the window is attached, so a failure here leaves nothing to
    // detach. The calling test goes on.
    ASSERT_FALSE(main.IsNull());
    window->Attach(main);
    EXPECT_EQ(MainStandIn::made, mains + 1);
    EXPECT_EQ(ViewStandIn::made, views + 1);
    EXPECT_EQ(LabelStandIn::made, labels + 1);
    EXPECT_NE(dynamic_cast<MainStandIn*>(main.Get()), nullptr);
    // The document says invisible, so this shows that creating a root control by name turns its
    // descriptor visible. The descriptor itself is changed, and later lookups see that too.
    EXPECT_TRUE(factory.FindControlDescriptor(u"mainControl")->GetLayoutDescriptor()->visible);
    EXPECT_NE(dynamic_cast<ViewStandIn*>(main->GetChild(WideString(u"viewDevice")).Get()), nullptr);
    EXPECT_NE(dynamic_cast<LabelStandIn*>(main->GetChild(WideString(u"labelVersionNumber")).Get()),
              nullptr);
    EXPECT_TRUE(
        factory.CreateRootControlByName(u"viewDevice", RCPtr<LControlRootWindow>(window.Get()))
            .IsNull());  // only top-level descriptors are found
    EXPECT_EQ(factory.ApplyRootDescriptor(main), 0);
    // The view is a live control, but it has no top-level descriptor to apply, so it fails just as
    // null does.
    EXPECT_EQ(factory.ApplyRootDescriptor(main->GetChild(WideString(u"viewDevice"))), E_FAIL);
    EXPECT_EQ(factory.ApplyRootDescriptor(nullptr), E_FAIL);
    EXPECT_TRUE(factory.GetChildStringTable(main, u"missing").IsNull());
    // Takes the control off the fixture's window again, so that it does not stay attached after
    // the helper returns.
    window->Detach();
  }
};

TEST_F(ControlFactoryTest, RegistrationAndCachedCreateFunctions) {
  LControlFactory& factory = app.factory;
  EXPECT_EQ(factory.RegisterControlClass(u"Framework.Button", &CreateControlOf<ViewStandIn>), 0);
  // A repeated registration also answers 0 but does not replace the first function. The answer
  // therefore does not tell a caller whether its function will be used, as the counter check below
  // shows.
  EXPECT_EQ(factory.RegisterControlClass(u"Framework.Button", &CreateControlOf<LabelStandIn>), 0);
  EXPECT_EQ(factory.RegisterControlClass(u"Framework.Nothing", &CreateNothing), 0);
  RCPtr<LControlDescriptor> button = SkinBuilder::Control(u"Framework.Button", u"b");
  const int views = ViewStandIn::made;
  // The first creation looks the class up by name and stores the function in the descriptor, where
  // later creations can find it without a lookup.
  EXPECT_FALSE(factory.CreateControl(button, {}).IsNull());
  EXPECT_EQ(ViewStandIn::made, views + 1);          // the first registration
  EXPECT_NE(button->GetCreateFunction(), nullptr);  // cached in the descriptor

  // A class differing only in case is another class: the runtime error, nothing cached.
  RCPtr<LControlDescriptor> lower = SkinBuilder::Control(u"framework.button", u"c");
  try {
    factory.CreateControl(lower, {});
    // Reached only if the call above did not throw. Without it, a missing error would pass
    // unnoticed.
    ADD_FAILURE() << "no error for an unregistered class";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("Runtime Error"), std::string::npos) << text;
    EXPECT_NE(text.find("ZQ::LControlFactory::GetControlCreateFunction"), std::string::npos);
  }
  // The failed lookup leaves the descriptor as it was, so a later creation is free to look again
  // once the class is registered.
  EXPECT_EQ(lower->GetCreateFunction(), nullptr);
  LControlFactory::CreateFunction found = nullptr;
  EXPECT_THROW(factory.GetControlCreateFunction(u"Nope", found), std::runtime_error);

  // A function the descriptor carries wins, registered class or not.
  RCPtr<LControlDescriptor> unregistered = SkinBuilder::Control(u"Unregistered.Class", u"u");
  RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
  layout->lOrder = 7;
  // The clone takes the new layout, name and create function, and the source descriptor keeps its
  // own. Its class was never registered, so the creation below can only succeed through the
  // carried function.
  RCPtr<LControlDescriptor> carried =
      factory.CloneControlDescriptor(unregistered, layout, u"d", &CreateControlOf<LabelStandIn>);
  EXPECT_EQ(carried->GetControlName(), WideString(u"d"));
  EXPECT_EQ(carried->GetLayoutDescriptor()->lOrder, 7);
  // With a null layout the clone shares the source's layout object, the same pointer and not a
  // copy. Changing it through one descriptor changes it for the other.
  EXPECT_EQ(
      factory.CloneControlDescriptor(unregistered, nullptr, u"e")->GetLayoutDescriptor().Get(),
      unregistered->GetLayoutDescriptor().Get());
  const int labels = LabelStandIn::made;
  EXPECT_FALSE(factory.CreateControl(carried, {}).IsNull());
  EXPECT_EQ(LabelStandIn::made, labels + 1);

  // A registered null result gives no control and no error.
  EXPECT_TRUE(factory.CreateControl(SkinBuilder::Control(u"Framework.Nothing", u"n"), {}).IsNull());
}

TEST_F(ControlFactoryTest, LookupsFollowTheCurrentSkin) {
  LControlFactory factory(u"Panel");
  // Unlikely starting values, so that the checks below can tell a field that was written from one
  // that was left alone.
  WideString face(u"unset");
  float size = -1.0f;
  int32_t style = -7;
  // Without an application descriptor there is no skin to ask, so the font lookup fails and the
  // control lookup gives null.
  EXPECT_EQ(factory.GetDefaultFont(face, size, style), E_FAIL);
  EXPECT_TRUE(factory.FindControlDescriptor(u"main").IsNull());

  RCPtr<LControlDescriptor> first = SkinBuilder::Control(kTestControlClass, u"main");
  RCPtr<LControlDescriptor> second = SkinBuilder::Control(kTestControlClass, u"main");
  RCPtr<LControlDescriptor> other = SkinBuilder::Control(kTestControlClass, u"other");
  // Placed one level below a top-level control, to show that the search does not go down into
  // children.
  SkinBuilder::AddChild(other, SkinBuilder::Control(kTestControlClass, u"deep"));
  RCPtr<LStringTable> strings(new LStringTable(LStringTable::EntryMap()));
  RCPtr<LAppSkin> skin = LAppSkin::Create(AppSkinName(u"Main", {}), LFontDescriptor::Create(),
                                          strings, {first, second, other});
  factory.SetApplicationDescriptor(LApplicationDescriptor::Create(u"Panel", {skin}));
  EXPECT_EQ(factory.GetAppSkinCount(), 1u);

  // A skin index outside the skins finds nothing: past the end, and negative (a saved index
  // read back as -1 once indexed the skins before the first).
  for (int32_t index : {-1, -2147483647 - 1, 1, 5}) {
    // The setter takes any index, and the lookups check it against the skins: with one skin, 0 is
    // the only valid one. The lowest int32_t is written as a difference because 2147483648 does
    // not fit an int.
    factory.SetCurrentSkinIndex(index);
    EXPECT_TRUE(factory.FindControlDescriptor(u"main").IsNull()) << index;
    EXPECT_TRUE(factory.GetCurrentStringTable().IsNull()) << index;
    EXPECT_EQ(factory.GetDefaultFont(face, size, style), E_FAIL) << index;
  }
  factory.SetCurrentSkinIndex(0);
  EXPECT_EQ(factory.FindControlDescriptor(u"main").Get(), first.Get());  // the first of two
  EXPECT_TRUE(factory.FindControlDescriptor(u"deep").IsNull());
  // Names are compared with case, so the skin's own name Main does not find the control main.
  EXPECT_TRUE(factory.FindControlDescriptor(u"Main").IsNull());
  EXPECT_EQ(factory.GetCurrentStringTable().Get(), strings.Get());

  // The default font: an empty font gives 1 and the base size; a set field gives 0.
  EXPECT_EQ(factory.GetDefaultFont(face, size, style), 1);
  EXPECT_EQ(face, WideString(u"unset"));
  EXPECT_EQ(size, 9.0f);
  EXPECT_EQ(style, -7);
  // One set field is enough to change the answer from 1 to 0.
  skin->GetDefaultFont()->style = 2;
  EXPECT_EQ(factory.GetDefaultFont(face, size, style), 0);
  EXPECT_EQ(style, 2);
  skin->GetDefaultFont()->family = WideString(u"DejaVu Sans");
  skin->GetDefaultFont()->size = 12.0f;
  EXPECT_EQ(factory.GetDefaultFont(face, size, style), 0);
  EXPECT_EQ(face, WideString(u"DejaVu Sans"));
  EXPECT_EQ(size, 12.0f);
  // A skin without any font object answers 1 as an empty font does, and not E_FAIL, which stands
  // for no current skin.
  skin->SetDefaultFont(nullptr);
  EXPECT_EQ(factory.GetDefaultFont(face, size, style), 1);
}

TEST_F(ControlFactoryTest, LoadsJsonFirst) {
  TempFolder folder;
  folder.Write("Application.dsc", JsonDescriptor());
  folder.Write("Skins.xml", kXmlSkins);  // not read: the JSON descriptor decides
  LControlFactory factory(u"Panel");
  RegisterStandIns(factory);
  // The language asked for is 0x407, whose low ten bits are the primary language 7.
  EXPECT_EQ(factory.LoadSkins(folder.Root(), 0x407), S_OK);
  EXPECT_EQ(factory.GetStorageKind(), LControlFactory::kJsonStorage);
  EXPECT_EQ(factory.GetCurrentSkinIndex(), 0);
  EXPECT_EQ(factory.GetLocale(), 7);  // the primary language of 0x407, which the document lists
  WideString text;
  ASSERT_FALSE(factory.GetCurrentStringTable().IsNull());
  factory.GetCurrentStringTable()->GetString(u"TITLE", text);
  // The German text shows that the string tables follow the chosen locale and not the first one
  // listed, 9.
  EXPECT_EQ(text, WideString(u"Tafel"));
  ExpectMainControl(factory);
}

TEST_F(ControlFactoryTest, FallsBackToXmlFiles) {
  TempFolder folder;
  // Present but not parseable, so the JSON attempt fails on its content rather than on a missing
  // file, and the factory goes on to the XML files.
  folder.Write("Application.dsc", "{not json");
  folder.Write("StringTables.xml", kXmlStrings);
  folder.Write("FrameworkStrings.xml", kXmlFramework);
  folder.Write("Skins.xml", kXmlSkins);
  LControlFactory factory(u"Panel");
  RegisterStandIns(factory);
  EXPECT_EQ(factory.LoadSkins(folder.Root(), 9), S_OK);
  EXPECT_EQ(factory.GetStorageKind(), LControlFactory::kXmlStorage);
  RCPtr<LApplicationDescriptor> application = factory.GetApplicationDescriptor();
  // The name comes from the factory's constructor, not from the document, which says PanelXml.
  EXPECT_EQ(application->GetName(), WideString(u"Panel"));
  // Holds just the requested language, where the JSON document brings its own list.
  EXPECT_EQ(application->GetLocales(), std::vector<uint32_t>{9});
  ASSERT_EQ(application->GetSkins().size(), 1u);
  EXPECT_EQ(application->GetSkins()[0]->GetName().GetName(), WideString(u"Main"));
  // The tables of the skin, the main control (scope: the application name of the document)
  // and its children (scope: the parent's class), in the requested language.
  WideString text;
  factory.GetCurrentStringTable()->GetString(u"TITLE", text);
  EXPECT_EQ(text, WideString(u"Panel"));
  EXPECT_EQ(factory.GetCurrentStringTable()->GetLanguage(), 9u);
  RCPtr<LControlDescriptor> main = factory.FindControlDescriptor(u"mainControl");
  ASSERT_FALSE(main.IsNull());
  main->GetStringTable()->GetString(u"LABEL", text);
  EXPECT_EQ(text, WideString(u"Main"));
  const RCPtr<SubControlList>& subs = main->GetSkinDescriptor()->GetSubControls();
  ASSERT_EQ(subs->GetCount(), 2u);
  // The sub-controls are sorted by layout order and not by their place in the file: the label
  // without an order comes before the view with 1.
  EXPECT_EQ(subs->GetAt(0)->GetControlName(), WideString(u"labelVersionNumber"));
  subs->GetAt(0)->GetStringTable()->GetString(u"LABEL", text);
  EXPECT_EQ(text, WideString(u"1.0"));
  EXPECT_FALSE(factory.GetFrameworkStrings().IsNull());
  WideString face;
  float size = 0;
  int32_t style = 0;
  EXPECT_EQ(factory.GetDefaultFont(face, size, style), 0);
  // Read from FontSize in the skin element. The lookup answers 0 because the font has set fields.
  EXPECT_EQ(size, 10.0f);
  EXPECT_EQ(factory.ResolveSkinFilePath(u"knob.png"),
            WideString((folder.path / "knob.png").string().c_str()));
  ExpectMainControl(factory);
}

TEST_F(ControlFactoryTest, FallsBackToXmlResources) {
  // The resource entries are spans that own no memory, so the texts behind them must stay in place
  // while the table is in use. Static storage ensures that.
  static const std::string strings = kXmlStrings, framework = kXmlFramework, skins = kXmlSkins;
  // Gives a view into the string passed in, so it must not be called with a temporary.
  auto span = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  const ui::ResourceEntry entries[] = {{u"ZQXML", u"APP_STRINGS", span(strings)},
                                       {u"ZQXML", u"FRAMEWORK_STRINGS", span(framework)},
                                       {u"ZQXML", u"APP_SKINS", span(skins)}};
  // Declared before the factory, so it is destroyed after it and the resources remain available
  // for the factory's whole life.
  ui::ScopedResourceTable table(entries);
  LControlFactory factory(u"Panel");
  RegisterStandIns(factory);
  EXPECT_EQ(factory.LoadSkins(u"::", 9), S_OK);
  EXPECT_EQ(factory.GetStorageKind(), LControlFactory::kXmlStorage);
  // The resource root is put directly in front of the name, without the separator that a folder
  // path gets.
  EXPECT_EQ(factory.ResolveSkinFilePath(u"knob.png"), WideString(u"::knob.png"));
  ExpectMainControl(factory);
}

TEST_F(ControlFactoryTest, NeitherStoreLoads) {
  TempFolder folder;
  folder.Write("StringTables.xml", kXmlStrings);
  folder.Write("FrameworkStrings.xml", kXmlFramework);
  // The folder has no Application.dsc, and the sub-control here lacks its class, so the XML
  // attempt fails as well although all three files exist and are well formed.
  folder.Write("Skins.xml",
               R"(<D><Skins><Skin Name="S"><SubControl Name="noClass"/></Skin></Skins></D>)");
  LControlFactory factory(u"Panel");
  EXPECT_LT(factory.LoadSkins(folder.Root(), 9), 0);
  // A failed load leaves no storage behind: the kind is none, the list of names is empty and a
  // file name resolves to an empty path.
  EXPECT_EQ(factory.GetStorageKind(), LControlFactory::kNoStorage);
  EXPECT_EQ(factory.GetCurrentSkinIndex(), 0);
  WideStringArray names;
  factory.GetStorageNames(names);
  EXPECT_EQ(names.GetCount(), 0u);
  EXPECT_TRUE(factory.ResolveSkinFilePath(u"knob.png").IsEmpty());
  LControlFactory empty(u"Panel");
  EXPECT_LT(empty.LoadSkins(WideString((folder.path / "missing").string().c_str()), 9), 0);
  EXPECT_EQ(empty.GetStorageKind(), LControlFactory::kNoStorage);
}

TEST_F(ControlFactoryTest, RootWindowRectangleAndSizing) {
  LLayoutDescriptor layout;
  layout.positionX.referenceKind = 0;  // against the virtual screen
  layout.positionX.relative = 0.5f;
  layout.positionX.anchor = 0.5f;
  layout.positionY.referenceKind = 0;
  layout.positionY.absolute = 10.0;
  layout.sizeX = {2, WideString(), 0.0f, 300.0};
  layout.sizeY = {2, WideString(), 0.0f, 200.0};
  // Filled with distinct values, so the failing call below is seen to leave the rectangle
  // untouched.
  RectL rect{1, 2, 3, 4};
  {
    TestApp none;  // no root window to measure against
    EXPECT_EQ(ComputeRootWindowRect(&layout, rect), E_FAIL);
    EXPECT_EQ(rect, (RectL{1, 2, 3, 4}));
  }
  window->windowRect = RectL{100, 50, 640, 480};
  window->scale = 1.5f;
  ASSERT_EQ(ComputeRootWindowRect(&layout, rect), 0);
  // Lengths are multiplied by the window's scale of 1.5: 300 gives 450, 200 gives 300 and the
  // offset of 10 gives 15.
  EXPECT_EQ(rect.width, 450);
  EXPECT_EQ(rect.height, 300);
  EXPECT_EQ(rect.y, 15);
  // The relative 0.5 gives the middle of the screen, 960, and the anchor 0.5 moves the window left
  // by half its scaled width, 450 / 2 = 225.
  EXPECT_EQ(rect.x, 960 - 225);

  struct Case {
    LLayoutDescriptor::SizeLimitRule minX, minY, maxX, maxY;
    bool resizable;
  };
  const LLayoutDescriptor::SizeLimitRule zero{}, fixed{false, WideString(), 0.0f, 400.0},
      named{true, WideString(u"Children"), 0.0f, 0.0};
  // With four zero rules there are no limits and the window can be resized. Equal minimum and
  // maximum on both axes fix it, even if one axis has zeros for both, as in the third row. A
  // minimum without a matching maximum on one axis is enough to keep it resizable, as the last row
  // shows for the height.
  for (const Case& c : std::vector<Case>{{zero, zero, zero, zero, true},
                                         {fixed, fixed, fixed, fixed, false},
                                         {fixed, zero, fixed, zero, false},
                                         {fixed, fixed, zero, zero, true},
                                         {named, named, named, named, false},
                                         {named, named, named, zero, true}}) {
    LLayoutDescriptor l;
    l.minimumX = c.minX;
    l.minimumY = c.minY;
    l.maximumX = c.maxX;
    l.maximumY = c.maxY;
    EXPECT_EQ(IsRootWindowResizable(l), c.resizable);
  }
}

}  // namespace
}  // namespace ZQ::test
