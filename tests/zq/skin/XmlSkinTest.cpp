// The XML skin back end: value encodings, string-table and skins documents, errors with
// partial results, and the bounds on what a document can make it build.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Resources.h"
#include "tests/zq/skin/SkinTestSupport.h"
#include "zq/skin/XmlSkin.h"

namespace ZQ::test {
namespace {

// The loaders take raw bytes with a length, so no terminating zero is added.
std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Fixture with one storage backend per test. The helpers wrap a fragment into a whole document,
// load it, and reach into the controls and string tables that came out of it.
class XmlSkinTest : public SkinTest {
 protected:
  // The wrapper is needed twice over: XML allows a single root element, and the backend ignores
  // that root whatever its name, so a fragment passed bare would lose its outermost element.
  ZQRESULT Skins(const std::string& body) {
    return backend.LoadSkinsDocument(Bytes("<Document>" + body + "</Document>"));
  }
  ZQRESULT Strings(const std::string& body) {
    return backend.LoadStringTableDocument(Bytes("<Strings>" + body + "</Strings>"));
  }
  // Skins accumulate over all loads of a test, so the index counts from the first document loaded,
  // not from the latest.
  RCPtr<LControlDescriptor> Root(uint32_t i) const { return backend.GetSkins().GetAt(i); }
  // Sub-controls hang on a control's skin descriptor and not on the control, so this and SubCount
  // need a control whose Skin element has already been read.
  static RCPtr<LControlDescriptor> Sub(const RCPtr<LControlDescriptor>& d, uint32_t i) {
    return d->GetSkinDescriptor()->GetSubControls()->GetAt(i);
  }
  static uint32_t SubCount(const RCPtr<LControlDescriptor>& d) {
    return d->GetSkinDescriptor()->GetSubControls()->GetCount();
  }
  // Tables are keyed by the pair of scope and control name. Each of the three ways to miss returns
  // its own marker text, so a failed comparison shows whether the table, the entry or the language
  // was absent.
  WideString StringOf(const char16_t* scope, const char16_t* control, const char16_t* id,
                      uint32_t lcid) const {
    const auto tables = backend.GetStringTables();
    const auto found = tables.find({WideString(scope), WideString(control)});
    if (found == tables.end()) return WideString(u"<no table>");
    LStringTable::Entry entry;
    if (!found->second->GetEntry(id, entry)) return WideString(u"<no entry>");
    const auto text = entry.texts.find(lcid);
    return text == entry.texts.end() ? WideString(u"<no text>") : text->second;
  }

  // Dropped before the fixture checks that the registries are empty again.
  void TearDown() override {
    owned.reset();
    SkinTest::TearDown();
  }

  std::unique_ptr<XmlSkinStorageBackend> owned = std::make_unique<XmlSkinStorageBackend>(u"App");
  // Refers into `owned`, so it must be declared after it, and it may not be used once TearDown has
  // reset the pointer.
  XmlSkinStorageBackend& backend = *owned;
};

TEST(XmlSkinValueTest, Encodings) {
  struct IntegerCase {
    const char16_t* text;
    int32_t value;
  };
  // Integer knows only the lower-case 0x prefix and reads at most four hex digits: 0x12345 stops
  // after 1234, which is 4660. With 0X the decimal reader stops at the X and returns 0. Decimal
  // text may have leading blanks and trailing letters, and too large a value is clamped to the
  // int32 maximum.
  for (const IntegerCase& c : std::vector<IntegerCase>{{u"0x1F", 31},
                                                       {u"0X1F", 0},
                                                       {u"0x12345", 4660},
                                                       {u"0xffff", 65535},
                                                       {u"0xg", 0},
                                                       {u"-7", -7},
                                                       {u"  12abc", 12},
                                                       {u"abc", 0},
                                                       {u"99999999999", 2147483647}}) {
    EXPECT_EQ(XmlSkinValue::Integer(c.text), c.value) << Text(c.text);
  }
  // WholeNumber has no hex form at all: it reads the 0 and stops at the x.
  EXPECT_EQ(XmlSkinValue::WholeNumber(u"0x1F"), 0);
  EXPECT_EQ(XmlSkinValue::WholeNumber(u"-42px"), -42);
  // Lcid differs from Integer in two ways: it accepts the prefix in both cases, and a value that
  // does not fit gives 0 instead of being clamped. The smallest int32 still fits and is kept.
  for (const IntegerCase& c : std::vector<IntegerCase>{{u"0x0409", 1033},
                                                       {u"0X0409", 1033},
                                                       {u"1033", 1033},
                                                       {u"0x", 0},
                                                       {u"-9", -9},
                                                       {u"2147483648", 0},
                                                       {u"0x80000000", 0},
                                                       {u"-2147483648", INT32_MIN},
                                                       {u"", 0}}) {
    EXPECT_EQ(XmlSkinValue::Lcid(c.text), c.value) << Text(c.text);
  }
  // Only the exact spelling True counts; other case or a number is false.
  EXPECT_TRUE(XmlSkinValue::Boolean(u"True"));
  EXPECT_FALSE(XmlSkinValue::Boolean(u"true"));
  EXPECT_FALSE(XmlSkinValue::Boolean(u"1"));
  EXPECT_EQ(XmlSkinValue::Real(u"0.5"), 0.5f);
  // This text is a valid double but exceeds the float range, and it gives 0 just as text that is
  // no number does. Infinity and NaN therefore do not reach the layout values through it.
  EXPECT_EQ(XmlSkinValue::Real(u"1e300"), 0.0f);
  EXPECT_EQ(XmlSkinValue::Real(u"nan"), 0.0f);
  EXPECT_EQ(XmlSkinValue::Real(u"x"), 0.0f);
  // Six digits without a prefix leave alpha at 0, so this is a fully transparent red; the
  // documents below write eight digits for opaque colours. Behind a prefix the digits fill from
  // the alpha byte down, so 0x80 becomes 0x80000000. Three digits are no short form and give 0.
  EXPECT_EQ(XmlSkinValue::Color(u"FF0000").ToARGB(), 0x00FF0000u);
  EXPECT_EQ(XmlSkinValue::Color(u"80FF0000").ToARGB(), 0x80FF0000u);
  EXPECT_EQ(XmlSkinValue::Color(u"0x80").ToARGB(), 0x80000000u);
  EXPECT_EQ(XmlSkinValue::Color(u"0X80112233").ToARGB(), 0x80112233u);
  EXPECT_EQ(XmlSkinValue::Color(u"F00").ToARGB(), 0u);
}

TEST(XmlSkinPathTest, PathsAndImages) {
  XmlSkinStorageBackend backend(u"App");
  backend.SetPath(u"/skins");
  // SetPath adds the separator when it is missing and, as the second call further down shows, does
  // not double one that is there.
  EXPECT_EQ(backend.GetPath(), WideString(u"/skins/"));
  EXPECT_EQ(backend.ResolvePath(u"Knob.png"), WideString(u"/skins/Knob.png"));
  WideString name(u"Knob.PNG"), path;
  backend.ResolvePartImage(name, path);  // file names keep their case on this platform
  EXPECT_EQ(name, WideString(u"Knob.PNG"));
  backend.SetPath(u"/skins/");
  EXPECT_EQ(backend.GetPath(), WideString(u"/skins/"));
  // Two colons select resource mode. The path is then a plain prefix that gets no slash, and image
  // names are lower-cased.
  backend.SetPath(u"::");
  EXPECT_EQ(backend.GetPath(), WideString(u"::"));
  // The first argument is changed in place and the second receives the prefix joined to it:
  // Knob.PNG becomes knob.png and ::knob.png.
  backend.ResolvePartImage(name, path);
  EXPECT_EQ(name, WideString(u"knob.png"));
  EXPECT_EQ(path, WideString(u"::knob.png"));
  WideStringArray names;
  // Resolving a name does not list it; the names appear here once a loaded document has built
  // parts from them.
  backend.GetImageNames(names);
  EXPECT_EQ(names.GetCount(), 0u);
}

// A table ID is split at its bars into scope and control name, and whatever follows a second bar
// is ignored. An empty scope is allowed.
TEST_F(XmlSkinTest, StringTables) {
  ASSERT_EQ(Strings(R"(<Application Name="Panel"/>
      <StringTable ID="Framework.Button|ok"><String ID="LABEL">
        <Locale LCID="9">O&amp;K</Locale><Locale LCID="0x407">Gut</Locale>
        <Locale LCID="9"> twice</Locale></String></StringTable>
      <StringTable ID="|main"><String ID="A"><Locale LCID="9">x<b/>dropped</Locale></String></StringTable>
      <StringTable ID="solo|c|ignored"><String ID="A"><Locale LCID="9">s</Locale></String></StringTable>
      <StringTable ID="Framework.Button|ok"><String ID="TIP"><Locale LCID="9">t</Locale></String></StringTable>)"),
            S_OK);
  EXPECT_EQ(backend.GetApplicationName(), WideString(u"Panel"));
  // Two Locale elements of one language are joined in document order, with the leading blank of
  // the second kept.
  EXPECT_EQ(StringOf(u"Framework.Button", u"ok", u"LABEL", 9), WideString(u"O&K twice"));
  EXPECT_EQ(StringOf(u"Framework.Button", u"ok", u"LABEL", 0x407), WideString(u"Gut"));
  // This entry comes from a second element with the same ID, which adds to the table and does not
  // replace it.
  EXPECT_EQ(StringOf(u"Framework.Button", u"ok", u"TIP", 9), WideString(u"t"));
  // Only the text before the first child element counts, so what follows the nested tag is
  // dropped.
  EXPECT_EQ(StringOf(u"", u"main", u"A", 9), WideString(u"x"));
  EXPECT_EQ(StringOf(u"solo", u"c", u"A", 9), WideString(u"s"));
  // A later document adds to the same tables.
  ASSERT_EQ(
      Strings(
          R"(<StringTable ID="|main"><String ID="A"><Locale LCID="9">y</Locale></String></StringTable>)"),
      S_OK);
  EXPECT_EQ(StringOf(u"", u"main", u"A", 9), WideString(u"xy"));
  // Five StringTable elements over two documents make three tables, since two of the IDs occur
  // twice.
  EXPECT_EQ(backend.GetStringTables().size(), 3u);
}

// Each section refers by name to the ones above it: parts to colorizers, looks to parts, look
// lists to looks. Some entries are incomplete or wrong on purpose: Half lacks GradientEndY,
// NoColour has no Color, Lost names a colorizer that does not exist, and Escape points outside the
// skin folder.
const char kDefinitions[] = R"(
  <Application Name="Panel"/>
  <Colorizers>
    <Colorizer Name="Red" ColorType="Solid" Color="FFFF0000"/>
    <Colorizer Name="Fade" ColorType="LinearGradient" Color="FF000000" GradientEndColor="FFFFFFFF"
               GradientStartX="0" GradientStartY="0" GradientEndX="1" GradientEndY="1"/>
    <Colorizer Name="Half" ColorType="LinearGradient" Color="FF000000" GradientEndColor="FFFFFFFF"
               GradientStartX="0" GradientStartY="0" GradientEndX="1"/>
    <Colorizer Name="NoColour" ColorType="Solid"/>
  </Colorizers>
  <Parts>
    <Part Name="Fill" Width="10" Height="12" ResizeType="Tile" ColorizerName="Red" ColorizerAlphaMod="0.5"/>
    <Part Name="Knob" Width="20" Height="20" ResizeType="Center" ImageFile="Knob.PNG" ImageLocX="4" ImageLocY="0x10"
          ColorizerMaskFile="Mask.png" MaskLocX="1" MaskLocY="2"/>
    <Part Name="Lost" Width="1" Height="1" ResizeType="Stretch" ColorizerName="Missing"/>
    <Part Name="Escape" Width="1" Height="1" ResizeType="Stretch" ImageFile="../secret.png" ImageLocX="0" ImageLocY="0"/>
  </Parts>
  <Looks>
    <Look Name="Plain">
      <ClientPart Name="Fill" OffsetLeft="1" OffsetTop="2" OffsetRight="3" OffsetBottom="4"/>
      <TextProperties TextLeftRel="0" TextLeftAbs="2" TextRightRel="1" TextRightAbs="-2" TextHAlign="0.5"
                      TextTopRel="0" TextTopAbs="0" TextBottomRel="1" TextBottomAbs="0" TextVAlign="0.5"
                      TextForegroundPart="Fill"/>
      <NonClientParts Name="Frame">
        <NonClientPart Name="Knob" OffsetLeft="0" Width="0"/>
        <NonClientPart Name="Fill" OffsetTop="0" Width="12" Height="3"/>
      </NonClientParts>
    </Look>
    <Look Name="Other"><ClientPart Name="Knob" OffsetLeft="0" OffsetTop="0" OffsetRight="0" OffsetBottom="0"/></Look>
  </Looks>
  <LookLists>
    <LookList Name="Pair" NumLooks="2"><Look Name="Other" Index="1"/><Look Name="Plain" Index="0"/></LookList>
  </LookLists>)";

TEST_F(XmlSkinTest, DefinitionsBuildTheSkinModel) {
  // Set before the load, because the parts built from the document carry image names already
  // resolved against this path.
  backend.SetPath(u"::");
  ASSERT_EQ(Skins(std::string(kDefinitions) + R"(
    <Skins><Skin Name="Main" FontName="DejaVu Sans" FontSize="9" FontStyle="1">
      <SubControl Class="ControlPanel.MainControl" Name="mainControl">
        <Skin Name="Main" LookList="Pair"/>
      </SubControl>
    </Skin></Skins>)"),
            S_OK);
  EXPECT_EQ(backend.GetApplicationName(), WideString(u"Panel"));

  // Colorizers: a gradient needs all five attributes; a colorizer without Color is none.
  RCPtr<LVisualPartDescriptor> fill = LVisualPartDescriptor::Find(u"Fill", false);
  ASSERT_FALSE(fill.IsNull());
  EXPECT_EQ(fill->GetColorizer()->GetName(), WideString(u"Red"));
  EXPECT_EQ(fill->GetResizeType(), LVisualPartDescriptor::kTile);
  EXPECT_EQ(fill->GetSize().width, 10);
  EXPECT_EQ(fill->GetAlphaModifier(), 0.5f);
  std::vector<std::string> colorizers = RegistryNames(LColorizer::GetRegistry());
  // Red, Fade and Half. The last two are used by no part and are registered all the same.
  EXPECT_EQ(colorizers.size(), 3u);
  for (const RCPtr<LColorizer>& c : LColorizer::GetRegistry().Snapshot()) {
    if (c->GetName() == u"Fade") {
      EXPECT_EQ(c->GetType(), LColorizer::kLinearGradient);
    }
    // An incomplete gradient is not dropped like a colorizer without a colour; it falls back to a
    // solid one.
    if (c->GetName() == u"Half") {
      EXPECT_EQ(c->GetType(), LColorizer::kSolid);
    }
  }

  // Image parts: the name lower-cased in resource mode, resolved, and listed with the mask.
  RCPtr<LVisualPartDescriptor> knob = LVisualPartDescriptor::Find(u"Knob", false);
  ASSERT_FALSE(knob.IsNull());
  EXPECT_EQ(knob->GetImage().fileName, WideString(u"::knob.png"));
  // The document gives this as 0x10, so positions go through the reader that accepts hex.
  EXPECT_EQ(knob->GetImage().y, 16);
  EXPECT_EQ(knob->GetResizeType(), LVisualPartDescriptor::kCentre);
  EXPECT_EQ(knob->GetMask().fileName, WideString(u"::mask.png"));
  // A part with an unknown colorizer, or with a file name that climbs out through two dots, is
  // left out while the load as a whole still succeeds.
  EXPECT_TRUE(LVisualPartDescriptor::Find(u"Lost", false).IsNull());
  EXPECT_TRUE(LVisualPartDescriptor::Find(u"Escape", false).IsNull());
  WideStringArray images;
  backend.GetImageNames(images);
  // The list holds file names without the resource prefix, and the image of the refused part is
  // not in it.
  ASSERT_EQ(images.GetCount(), 2u);
  EXPECT_EQ(images.GetAt(0), WideString(u"knob.png"));
  EXPECT_EQ(images.GetAt(1), WideString(u"mask.png"));

  // Looks: client part, text and non-client list filled before registration.
  RCPtr<LLookDescriptorBase> plain = LLookDescriptorBase::Find(u"Plain", false);
  ASSERT_FALSE(plain.IsNull());
  // Each offset attribute that is present sets one bit, left 1 and top 2 as seen below, and all
  // four give 15. Presence counts and not the value: an offset of 0 still sets its bit, while a
  // width of 0 is treated as absent.
  EXPECT_EQ(plain->GetClientPart()->GetPlacement().offsetFlags, 15);
  EXPECT_EQ(plain->GetClientPart()->GetPlacement().bottom, 4);
  EXPECT_EQ(plain->GetTextDescriptor()->GetEdges().rightAbsolute, -2);
  ASSERT_FALSE(plain->GetNonClientList().IsNull());
  EXPECT_EQ(plain->GetNonClientList()->GetName(), WideString(u"Frame"));
  const LNonClientList::DockedParts& docked = plain->GetNonClientList()->GetParts();
  ASSERT_EQ(docked.size(), 2u);
  for (const RCPtr<LDockedPart>& d : docked) {
    const LDockedPart::Placement& p = d->GetPlacement();
    // Told apart by part name, so the check does not depend on the order in which the list keeps
    // its parts.
    if (d->GetPart()->GetName() == u"Knob") {
      EXPECT_EQ(p.offsetFlags, 1);
      EXPECT_FALSE(p.hasWidth);  // a width of 0 is no width
    } else {
      EXPECT_EQ(p.offsetFlags, 2);
      EXPECT_TRUE(p.hasWidth);
      EXPECT_EQ(p.width, 12);
      EXPECT_EQ(p.height, 3);
    }
  }
  // The pending look is reached through a static method and belongs to no backend, so one left
  // over here would still be there for a later load.
  EXPECT_TRUE(LLookDescriptorBase::GetPendingLook().IsNull());

  // The look list reached the sub-control's skin with its entries in place.
  RCPtr<LControlDescriptor> main = Sub(Root(0), 0);
  const RCPtr<LookList>& looks = main->GetSkinDescriptor()->GetLookList();
  ASSERT_EQ(looks->GetCount(), 2u);
  // The document names Other first; the Index attribute and not the order of the elements decides
  // the slot.
  EXPECT_EQ(looks->GetAt(0)->GetBase()->GetName(), WideString(u"Plain"));
  EXPECT_EQ(looks->GetAt(1)->GetBase()->GetName(), WideString(u"Other"));
  const LFontDescriptor& rootFont = *Root(0)->GetFontDescriptor();
  EXPECT_EQ(rootFont.family, WideString(u"DejaVu Sans"));
  EXPECT_EQ(rootFont.size, 9.0f);
  EXPECT_EQ(rootFont.style, 1);
}

TEST_F(XmlSkinTest, SubControlsLayoutsFontsAndParameters) {
  // The only string loaded is in language 7, the same LCID as the FontLocale of the skins
  // document, whose font translation is expected to apply further down.
  ASSERT_EQ(
      Strings(
          R"(<StringTable ID="|x"><String ID="A"><Locale LCID="7">t</Locale></String></StringTable>)"),
      S_OK);
  ASSERT_EQ(Skins(R"(<Skins><Skin Name="Main">
      <FontLocale LCID="7"/><FontXLat Name="Segoe UI" XLat="DejaVu Sans"/>
      <SubControl Class="ControlPanel.MainControl" Name="z" LayoutOrder="5"><Skin Name="Main"/></SubControl>
      <SubControl Class="Framework.Panel" Name="panel" LayoutOrder="0x1" TabStop="3" IsVisible="False"
          Z_Order="2" ClipToParent="False" XPlacementAnchor="0.5" XIsDocked="True"
          XPositionToControl="Screen" YPositionToControl="header" XPositionRel="0.25" XPositionAbs="7"
          XSizeToControl="Self" YSizeToControl="list" YSizeRel="1" YSizeAbs="-4"
          XMinSizeToControl="Children" XMinSizeAbs="10" YMaxSizeToControl="Self" YMaxSizeRel="2"
          TextOverflowXType="Wrap" TextOverflowYType="Wrap" TextDecoration="under"
          FontName="Segoe UI" FontSize="1.5" FontSizeIsRelative="True" FontInheritsFromParent="True">
        <Skin Name="Main"/>
        <CreateParamList>
          <CreateParam ID="TITLE" Type="String">A &amp; B</CreateParam>
          <CreateParam ID="BAD" Type="Text">x</CreateParam>
        </CreateParamList>
        <SubControl Class="Framework.Label" Name="b" LayoutOrder="2"><Skin Name="L"/></SubControl>
        <SubControl Class="Framework.Label" Name="a" LayoutOrder="2"><Skin Name="L"/></SubControl>
        <SubControl Class="Framework.Label" Name="c" LayoutOrder="1"><Skin Name="L"/></SubControl>
      </SubControl>
    </Skin></Skins>)"),
            S_OK);
  // The root keeps document order; a sub-control's children are sorted (lOrder, then name).
  RCPtr<LControlDescriptor> root = Root(0);
  ASSERT_EQ(SubCount(root), 2u);
  // z has layout order 5 and panel 1, so sorting would have swapped them.
  EXPECT_EQ(Sub(root, 0)->GetControlName(), WideString(u"z"));
  RCPtr<LControlDescriptor> panel = Sub(root, 1);
  ASSERT_EQ(SubCount(panel), 3u);
  // c comes first with order 1; a and b share order 2, and the name breaks the tie although b
  // stands first in the document.
  EXPECT_EQ(Sub(panel, 0)->GetControlName(), WideString(u"c"));
  EXPECT_EQ(Sub(panel, 1)->GetControlName(), WideString(u"a"));
  EXPECT_EQ(Sub(panel, 2)->GetControlName(), WideString(u"b"));
  // The identifier is made of the parent's class, the parent's skin name and the control's own
  // name. The child's own class and skin do not occur in it.
  EXPECT_EQ(Sub(panel, 0)->GetControlIdentifier()->GetText(),
            WideString(u"Framework.Panel:Main:c"));

  const LLayoutDescriptor& l = *panel->GetLayoutDescriptor();
  EXPECT_EQ(l.lOrder, 1);
  EXPECT_EQ(l.tabStop, 3);
  EXPECT_FALSE(l.visible);
  EXPECT_EQ(l.zOrder, 2);
  EXPECT_FALSE(l.clipToParent);
  EXPECT_EQ(l.positionX.anchor, 0.5f);
  EXPECT_TRUE(l.dockedX);
  // The kind numbers differ between position and size: for a position Screen is 0 and a named
  // control 2, for a size Self is 2 and a named control 3. Only a named control fills
  // referenceName in these cases.
  EXPECT_EQ(l.positionX.referenceKind, 0);
  EXPECT_EQ(l.positionY.referenceKind, 2);
  EXPECT_EQ(l.positionY.referenceName, WideString(u"header"));
  EXPECT_EQ(l.positionX.relative, 0.25f);
  EXPECT_EQ(l.positionX.absolute, 7.0);
  EXPECT_EQ(l.sizeX.referenceKind, 2);
  EXPECT_EQ(l.sizeY.referenceKind, 3);
  EXPECT_EQ(l.sizeY.referenceName, WideString(u"list"));
  EXPECT_EQ(l.sizeY.absolute, -4.0);
  // Limits have a flag instead of a kind. Children sets it and is kept as the reference name; Self
  // leaves it false, yet the relative factor is stored either way.
  EXPECT_TRUE(l.minimumX.relative);
  EXPECT_EQ(l.minimumX.referenceName, WideString(u"Children"));
  EXPECT_EQ(l.minimumX.absolute, 10.0);
  EXPECT_FALSE(l.maximumY.relative);
  EXPECT_EQ(l.maximumY.relativeFactor, 2.0f);

  // The pending font reaches the control at its Skin, through the font translation.
  const LFontDescriptor& font = *panel->GetFontDescriptor();
  EXPECT_EQ(font.family, WideString(u"DejaVu Sans"));
  EXPECT_EQ(font.size, 1.5f);
  EXPECT_TRUE(font.sizeIsRelative);
  // No FontStyle was given, and -1 marks the style as unset, which keeps it apart from a style of
  // 0.
  EXPECT_EQ(font.style, -1);
  EXPECT_EQ(font.xOverflow, 2);
  EXPECT_EQ(font.yOverflow, 0);  // "Wrap" leaves the vertical overflow as it was
  // The text of TextDecoration is stored as it stands.
  EXPECT_EQ(font.secondName, WideString(u"under"));
  EXPECT_TRUE(panel->GetFontInheritsFromParent());

  // Parameter text is whole across entities; an unknown type stores nothing.
  WideString value;
  ASSERT_TRUE(panel->GetCreateParams()->GetParamValue(u"TITLE", value));
  EXPECT_EQ(value, WideString(u"A & B"));
  EXPECT_FALSE(panel->GetCreateParams()->GetParamValue(u"BAD", value));
}

TEST_F(XmlSkinTest, FailuresKeepWhatWasBuilt) {
  const std::string skin =
      R"(<Skin Name="S"><SubControl Class="C" Name="n"><Skin Name="S"/></SubControl></Skin>)";
  // A SubControl without Class fails the load; the skin before it stays.
  EXPECT_EQ(Skins("<Skins>" + skin + R"(<Skin Name="T"><SubControl Name="x"/></Skin></Skins>)"),
            E_FAIL);
  EXPECT_NE(Text(backend.GetErrorText()).find("Bad Subcontrol Element"), std::string::npos);
  EXPECT_NE(Text(backend.GetErrorText()).find("Runtime Error"), std::string::npos);
  EXPECT_EQ(backend.GetErrorLine(), 1);
  // T counts although its sub-control failed: a skin is in the list from the time it is opened,
  // not only once it is complete.
  EXPECT_EQ(backend.GetSkins().GetCount(), 2u);
  // A document that is not well-formed after two skins keeps both.
  EXPECT_EQ(Skins("<Skins>" + skin + skin + "<Skin"), E_FAIL);
  EXPECT_EQ(backend.GetSkins().GetCount(), 4u);
  EXPECT_FALSE(backend.GetErrorText().IsEmpty());
  // The root element is ignored whatever its name; loads accumulate.
  EXPECT_EQ(backend.LoadSkinsDocument(Bytes(R"(<Skin Name="R"/>)")), S_OK);
  EXPECT_EQ(backend.GetSkins().GetCount(), 4u);
  // An empty document fails with expat's text.
  EXPECT_EQ(backend.LoadSkinsDocument({}), E_FAIL);
  // Compared as a whole: a parser error is reported without the Runtime Error wording, and the
  // text of the earlier failure has been replaced.
  EXPECT_EQ(Text(backend.GetErrorText()), "no element found");
  // A source that cannot be read.
  EXPECT_EQ(backend.LoadSkins(u"/nonexistent/Skins.xml"), E_FAIL);
  EXPECT_EQ(backend.LoadStringTables(u"::NO_SUCH", u"::NO_SUCH_EITHER", 9), E_FAIL);
}

TEST_F(XmlSkinTest, ResourcesAreReadByName) {
  // Static because the static `entries` keeps pointers into the buffers of both strings and does
  // not copy them.
  static const std::string skins = R"(<D><Skins><Skin Name="S"/></Skins></D>)";
  static const std::string strings =
      R"(<D><StringTable ID="|a"><String ID="X"><Locale LCID="9">v</Locale></String></StringTable></D>)";
  static const ui::ResourceEntry entries[] = {
      {u"ZQXML", u"APP_SKINS", {reinterpret_cast<const uint8_t*>(skins.data()), skins.size()}},
      {u"ZQXML",
       u"APP_STRINGS",
       {reinterpret_cast<const uint8_t*>(strings.data()), strings.size()}},
      {u"ZQXML",
       u"FRAMEWORK_STRINGS",
       {reinterpret_cast<const uint8_t*>(strings.data()), strings.size()}}};
  ui::ScopedResourceTable table(entries);
  // Both resources hold the same bytes, so the same text is appended to the same entry twice and
  // reads vv.
  EXPECT_EQ(backend.LoadStringTables(u"::APP_STRINGS", u"::FRAMEWORK_STRINGS", 9), S_OK);
  EXPECT_EQ(StringOf(u"", u"a", u"X", 9), WideString(u"vv"));
  EXPECT_EQ(backend.LoadSkins(u"::APP_SKINS"), S_OK);
  // Loading one resource again is not recognised as a repeat; it builds a second root.
  EXPECT_EQ(backend.LoadSkins(u"::APP_SKINS"), S_OK);
  EXPECT_EQ(backend.GetSkins().GetCount(), 2u);
}

// Outside input: each case once crashed, allocated without bound, recursed without bound or
// changed a shared object.
TEST_F(XmlSkinTest, HostileDocumentsAreBounded) {
  // A part and a look that use colorizer C, which the document below defines ahead of them.
  const std::string looks =
      R"(<Parts><Part Name="F" Width="1" Height="1" ResizeType="Tile" ColorizerName="C"/></Parts>
    <Looks><Look Name="A"><ClientPart Name="F" OffsetLeft="1" OffsetTop="1" OffsetRight="1" OffsetBottom="1"/></Look></Looks>)";
  // A look reference outside its list (negative or past the end) is ignored.
  ASSERT_EQ(
      Skins(R"(<Colorizers><Colorizer Name="C" ColorType="Solid" Color="FF00FF00"/></Colorizers>)" +
            looks +
            R"(<LookLists><LookList Name="L" NumLooks="2"><Look Name="A" Index="2"/>
                     <Look Name="A" Index="-1"/><Look Name="A" Index="1"/></LookList></LookLists>
                     <Skins><Skin Name="S"><SubControl Class="C" Name="n"><Skin Name="S" LookList="L"/></SubControl></Skin></Skins>)"),
      S_OK);
  const RCPtr<LookList>& list = Sub(Root(0), 0)->GetSkinDescriptor()->GetLookList();
  // Two slots allow indices 0 and 1. The references to 2 and -1 are skipped, so slot 0 stays null;
  // code that walks a look list must expect null entries.
  ASSERT_EQ(list->GetCount(), 2u);
  EXPECT_TRUE(list->GetAt(0).IsNull());
  EXPECT_FALSE(list->GetAt(1).IsNull());

  // Look-list sizes are bounded, per list and in all.
  EXPECT_EQ(Skins(R"(<LookLists><LookList Name="Huge" NumLooks="2147483647"/>
                     <LookList Name="Neg" NumLooks="-5"/></LookLists>)"),
            S_OK);
  std::string many = "<LookLists>";
  // Seventy lists of 1024 ask for 71,680 slots together, which aims at the total over all lists
  // and not at the size of a single one.
  for (int i = 0; i < 70; ++i)
    many += "<LookList Name=\"M" + std::to_string(i) + "\" NumLooks=\"1024\"/>";
  EXPECT_EQ(Skins(many + "</LookLists>"), S_OK);

  // A SubControl outside any skin, or under a control whose Skin has not come, fails cleanly.
  EXPECT_EQ(Skins(R"(<SubControl Class="C" Name="n"/>)"), E_FAIL);
  EXPECT_NE(Text(backend.GetErrorText()).find("Bad Subcontrol Element"), std::string::npos);
  // The inner control has nowhere to go: sub-controls are stored in their parent's skin, and n has
  // none yet.
  EXPECT_EQ(
      Skins(
          R"(<Skins><Skin Name="S"><SubControl Class="C" Name="n"><SubControl Class="C" Name="m"/></SubControl></Skin></Skins>)"),
      E_FAIL);

  // Nesting deeper than the bound fails the load instead of building an unbounded chain.
  std::string deep = R"(<Skins><Skin Name="S">)";
  // The loop runs to the bound inclusive and so opens one level more than is allowed. Each level
  // brings its own Skin, so that a missing skin is not what stops the load.
  for (uint32_t i = 0; i <= XmlSkinStorageBackend::kMaxSubControlDepth; ++i) {
    deep += R"(<SubControl Class="C" Name="n"><Skin Name="S"/>)";
  }
  EXPECT_EQ(Skins(deep), E_FAIL);
  // The nested elements are never closed, so the load would fail at the end in any case. Checking
  // the text proves that the depth limit stopped it first.
  EXPECT_NE(Text(backend.GetErrorText()).find("too deep"), std::string::npos);
}

// expat hands text over in one piece per entity reference (and per line); a text of 200,000
// pieces is kept whole, each piece added once (joining each piece into the text so far copied
// the whole text every time: this test did not end within three minutes).
TEST_F(XmlSkinTest, TextOfManyPiecesIsJoined) {
  constexpr size_t kPieces = 200000;
  std::string pieces;
  // Each reference is five characters long, so the input is a million bytes for a result of
  // 200,000 characters.
  pieces.reserve(kPieces * 5);
  for (size_t i = 0; i < kPieces; ++i) pieces += "&amp;";
  ASSERT_EQ(Strings(R"(<StringTable ID="|main"><String ID="A"><Locale LCID="9">)" + pieces +
                    "</Locale></String></StringTable>"),
            S_OK);
  EXPECT_EQ(StringOf(u"", u"main", u"A", 9), WideString(std::u16string(kPieces, u'&').c_str()));
  // The same demand on parameter text, which is collected for a different element than the Locale
  // text above.
  ASSERT_EQ(Skins(R"(<Skins><Skin Name="S"><SubControl Class="C" Name="n"><Skin Name="S"/>
                     <CreateParamList><CreateParam ID="P" Type="String">)" +
                  pieces + "</CreateParam></CreateParamList></SubControl></Skin></Skins>"),
            S_OK);
  WideString value;
  ASSERT_TRUE(Sub(Root(0), 0)->GetCreateParams()->GetParamValue(u"P", value));
  EXPECT_EQ(value.GetLength(), int32_t(kPieces));
}

// Each nameless look follows a named one. If its content went to the look registered last, A would
// gain the client part G and B the list N.
TEST_F(XmlSkinTest, ANamelessLookChangesNoOtherLook) {
  ASSERT_EQ(Skins(R"(<Colorizers><Colorizer Name="C" ColorType="Solid" Color="FF00FF00"/>
      <Colorizer Name="D" ColorType="Solid" Color="FF0000FF"/></Colorizers>
      <Parts><Part Name="F" Width="1" Height="1" ResizeType="Tile" ColorizerName="C"/>
             <Part Name="G" Width="2" Height="2" ResizeType="Tile" ColorizerName="D"/></Parts>
      <Looks><Look Name="A"/>
             <Look><ClientPart Name="G" OffsetLeft="1" OffsetTop="1" OffsetRight="1" OffsetBottom="1"/></Look>
             <Look Name="B"/>
             <Look><NonClientParts Name="N"><NonClientPart Name="G"/></NonClientParts></Look></Looks>)"),
            S_OK);
  for (const char16_t* name : {u"A", u"B"}) {
    RCPtr<LLookDescriptorBase> look = LLookDescriptorBase::Find(name, false);
    ASSERT_FALSE(look.IsNull());
    EXPECT_TRUE(look->GetClientPart().IsNull());
    EXPECT_TRUE(look->GetNonClientList().IsNull());
  }
  // Looks are kept in sorted order, so changing one while it is registered could leave it in the
  // wrong place.
  EXPECT_TRUE(IsSorted(LLookDescriptorBase::GetRegistry()));
}

TEST_F(XmlSkinTest, AFailureInsideALookLeavesNoPendingLook) {
  // The SubControl has no Class and fails the load while Half is still being filled. The pending
  // look must then be discarded, and Half must not be found by name, since a look is registered
  // only when complete.
  EXPECT_EQ(Skins(R"(<Looks><Look Name="Half"><SubControl Name="x"/></Look></Looks>)"), E_FAIL);
  EXPECT_TRUE(LLookDescriptorBase::GetPendingLook().IsNull());
  EXPECT_TRUE(LLookDescriptorBase::Find(u"Half", false).IsNull());
  // Also when a nameless look inside it was the last one seen.
  EXPECT_EQ(Skins(R"(<Looks><Look Name="Half"><Look/><SubControl Name="x"/></Look></Looks>)"),
            E_FAIL);
  EXPECT_TRUE(LLookDescriptorBase::GetPendingLook().IsNull());
}

}  // namespace
}  // namespace ZQ::test
