// JSON skin documents: colour parsing, the element readers over a table of document edits
// (each with the reader's error text), the values they build, the documents of a skin folder
// (application skin files, control skin files, Framework.Skinning, paths kept inside the
// folder), the writer's output and the read-write-read round trip, the string-table header.
#include "zq/skin/JsonSkin.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SkinTestSupport.h"
#include "zq/render/Font.h"
#include "zq/skin/JsonSkinWriter.h"

namespace ZQ::test {
namespace {

namespace fs = std::filesystem;

using JsonSkinTest = SkinTest;

// Takes both strings as arguments so that EXPECT_PRED2 prints them when a check fails. An empty
// part is found in any text, so callers that expect no error have to compare with "" themselves.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Reads in binary mode, so the result can be compared byte for byte with what a writer produced. A
// file that cannot be opened gives an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first and replaces a file that is already there. The stream is a
// temporary, so the text is flushed and the file closed before the next statement reads it.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary skin folder, removed afterwards.
struct Folder {
  Folder() {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/jsonskinXXXXXX";
    path = mkdtemp(pattern);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the target of a link made
  // by a test is left alone.
  ~Folder() { fs::remove_all(path); }
  WideString Root() const { return Wide(path.string()); }
  fs::path path;
};

// A full layout in which both axes carry all four parts, since a missing one such as maxSize fails
// the load. The references cover parent, self, client, children, a plain name and the "~HGT~"
// form, and ValuesBuilt checks what several of them turn into.
const char* kLayout = R"({"clip":true,"zOrder":0,"tabStop":-1,"visible":true,"lOrder":0,
  "xPlacement":{"position":{"anchor":0.0,"docked":false,"reference":"parent","relOffset":0.0,"absOffset":0},
                "size":{"reference":"parent","relOffset":1.0,"absOffset":0},
                "minSize":{"reference":"self","relOffset":0.0,"absOffset":0},
                "maxSize":{"reference":"self","relOffset":0.0,"absOffset":0}},
  "yPlacement":{"position":{"anchor":0.0,"docked":false,"reference":"client","relOffset":0.0,"absOffset":4},
                "size":{"reference":"~HGT~title","relOffset":0.5,"absOffset":2},
                "minSize":{"reference":"children","relOffset":0.0,"absOffset":0},
                "maxSize":{"reference":"title","relOffset":1.0,"absOffset":-3}}})";

// A small document that loads as it stands and in which the sections depend on each other: the
// part Fill uses the colorizer Grey, the list Frame uses Fill, the look Plain uses both, the
// control skin uses Plain, and the sub-control label uses that control skin. It is parsed anew on
// each call, so a test may edit its copy freely.
Json BaseDocument() {
  Json doc = Json::parse(R"({
    "version": 2,
    "name": "Panel",
    "locales": [1031, 9],
    "colorizers": [{"name": "Grey", "type": "solid", "color": "#B4B4B4FF"}],
    "parts": [{"name": "Fill", "width": 10, "height": 10, "resize": "tile", "colorizer": "Grey",
               "colorizerAlphaMod": 0.01}],
    "nonClientLists": [{"name": "Frame", "parts": [{"name": "Fill", "offsetLeft": 0, "width": 3}]}],
    "looks": [{"name": "Plain",
               "clientPart": {"name": "Fill", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0},
               "nonClientList": "Frame",
               "text": {"xAlignment": 0.5, "xRelOffset": [0.0, 1.0], "xAbsOffset": [2, -2],
                        "yAlignment": 0.5, "yRelOffset": [0.0, 1.0], "yAbsOffset": [1, -1], "part": "Fill"}}],
    "controls": [{"class": "Framework.Label", "skin": "Plain", "lookList": ["Plain"]}],
    "skins": [{"name": "Main", "subControls": [{"name": "label", "class": "Framework.Label",
               "skin": "Plain",
               "font": {"family": "DejaVu Sans", "size": 8.25, "style": 0, "xOverflow": "expand"},
               "createParams": [{"id": "NOT_FOCUSABLE", "type": "bool", "value": "1"}],
               "stringTable": [{"id": "LABEL", "strings": [{"lcid": 9, "text": "Version"}]}]}]}]
  })");
  doc["skins"][0]["subControls"][0]["layout"] = Json::parse(kLayout);
  return doc;
}

// Loads a document in resource mode: S_OK, or E_FAIL and the reader's text.
std::string Load(const Json& doc, RCPtr<LApplicationDescriptor>* out = nullptr,
                 ControlSkinTable* tableOut = nullptr) {
  // The load goes into locals, and the caller's objects are assigned after it has succeeded; on a
  // failure they keep their old values.
  RCPtr<LApplicationDescriptor> descriptor;
  ControlSkinTable table;
  const std::string text = doc.dump();
  // The root "::" stands for resource mode, so no skin folder is needed. A negative result is a
  // failure, and the text is fetched at once, before another read can replace it.
  if (ReadApplicationDescriptorBytes(descriptor, table, u"::", Bytes(text)) < 0) {
    return GetLastSkinReadError();
  }
  if (out) *out = descriptor;
  if (tableOut) *tableOut = std::move(table);
  return "";
}

// The number of digits after "#" picks the form: six give red, green and blue with alpha 0, eight
// add the alpha, and two give an alpha on black. Alpha 80 is 128, and 128 * 0.003921569 is about
// 0.502. In "#0000FFZZ" the number read is 255, which fills the lowest byte, the alpha, and leaves
// the colours 0.
TEST_F(JsonSkinTest, ParseColor) {
  struct Case {
    const char* text;
    ColorF colour;
    const char* error;
  } cases[] = {
      {"#FF0000", {1, 0, 0, 0}, nullptr},
      {"#FF0000FF", {1, 0, 0, 1}, nullptr},
      {"#ff000080", {1, 0, 0, 128 * 0.003921569f}, nullptr},
      {"#80", {0, 0, 0, 128 * 0.003921569f}, nullptr},
      {"#0000FFZZ", {0, 0, 0, 1}, nullptr},  // reading stops at the first Z: 0xFF
      {"#ZZ", {0, 0, 0, 0}, nullptr},
      {"FF0000FF", {}, "color must start with '#'"},
      {"", {}, "color must start with '#'"},
      {"#FFF", {}, "unexpected color length"},
      {"#FF0000FF00", {}, "unexpected color length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error == nullptr) {
      EXPECT_EQ(ParseColor(Json(c.text)), c.colour);
      continue;
    }
    // Written out instead of EXPECT_THROW because the text and the id of the exception are both
    // checked.
    try {
      ParseColor(Json(c.text));
      ADD_FAILURE() << "no error";
    } catch (const Json::type_error& e) {
      EXPECT_PRED2(Contains, e.what(), c.error);
      // The two errors carry different ids, 399 for a wrong length and 1000 for a missing "#". The
      // std::string makes this a comparison of contents and not of pointers.
      EXPECT_EQ(e.id, std::string(c.error) == "unexpected color length" ? 399 : 1000);
    }
  }
  // A value that is not a string fails with the JSON library's own type error, before any check of
  // the colour text.
  EXPECT_THROW(ParseColor(Json(12)), Json::type_error);
}

// One edit of the base document (a JSON pointer and a value; "-" removes the key) and the
// text the load fails with ("" when it loads).
TEST_F(JsonSkinTest, ElementReaderErrors) {
  // The first row edits nothing and shows that the base document loads, so an error in a later row
  // comes from its edit. Names and type words are matched with their case: "Solid", "Tile", "grey"
  // and "frame" all fail. The last row makes the control skin Framework.Label/Plain contain a
  // sub-control that uses the same skin, and the cycle is reported even though that sub-control's
  // layout is null.
  struct Case {
    const char* pointer;
    const char* value;
    const char* error;
  } cases[] = {
      {"", "null", ""},
      {"/colorizers/0/type", R"("Solid")", "unexpected color type: Solid"},
      {"/colorizers/0/type", R"("radialGradient")", ""},
      {"/colorizers/0/color", R"("FF0000FF")", "color must start with '#'"},
      {"/colorizers/0/color", R"("#FFF")", "unexpected color length"},
      {"/colorizers/0/color", "-", "key 'color' not found"},
      {"/colorizers", R"({})", "array expected"},
      {"/parts/0/resize", R"("Tile")", "unexpected resize type: Tile"},
      {"/parts/0/height", "-", "key 'height' not found"},
      {"/parts/0/width", R"("10")", "type must be number, but is string"},
      {"/parts/0/width", "1e20", "number out of range"},
      {"/parts/0/imageFile", R"("")", "'imageFile' is defined but empty"},
      {"/parts/0/imageFile", R"("x.png")", "key 'imageLocX' not found"},
      {"/parts/0/colorizer", R"("grey")", "colorizer not found"},
      {"/parts/0/colorizer", "-", "neither 'colorizer' nor 'imageFile' is defined"},
      {"/parts/0/maskFile", R"("")", "'maskFile' is defined but empty"},
      {"/parts/0/imageFile", R"("../x.png")", "path leaves the skin folder: ../x.png"},
      {"/parts/0/imageFile", R"("/etc/passwd")", "path leaves the skin folder"},
      {"/nonClientLists/0/parts/0/name", R"("fill")", "part not found"},
      {"/nonClientLists/0/parts", R"("Fill")", "array expected"},
      {"/looks/0/clientPart/name", R"("Nothing")", "part not found"},
      {"/looks/0/clientPart/offsetTop", "-", "key 'offsetTop' not found"},
      {"/looks/0/nonClientList", R"("frame")", "non-client list not found"},
      {"/looks/0/text/part", R"("Ink")", "text foreground client part not found"},
      {"/looks/0/text/xRelOffset", "[1.0]", "out_of_range.401"},
      {"/looks/0/text/yAbsOffset", "3", "type must be array, but is number"},
      {"/controls/0/lookList", R"(["plain"])", "look not found"},
      {"/controls/0/lookList", R"("Plain")", "array expected"},
      {"/controls/0/lookList", R"([null, "Plain"])", ""},
      {"/skins/0/subControls/0/storage", R"("External")",
       "unexpected component storage type: External"},
      {"/skins/0/subControls/0/storage", R"("external")", ""},  // no file: the list's skin
      {"/skins/0/subControls/0/skin", R"("Other")", "failed to load control skin"},
      {"/skins/0/subControls/0/font/yOverflow", R"("Clip")", "unexpected text overflow type value"},
      {"/skins/0/subControls/0/createParams/0/type", R"("Bool")",
       "unexpected create param type value"},
      {"/skins/0/subControls/0/layout/yPlacement/maxSize", "-", "key 'maxSize' not found"},
      {"/skins/0/subControls/0/layout/clip", "1", "type must be boolean, but is number"},
      {"/skins/0/subControls/0/stringTable/0/strings/0/lcid", "-1", "number out of range"},
      {"/skins/0/subControls/0/stringTable/0/strings/0/text", R"("nul\u0000inside")",
       R"(a text holds the character U+0000, which skin texts cannot hold: "nul\u0000inside")"},
      {"/skins/0/subControls/0/name", R"("label\u0000")", "U+0000"},
      {"/skins", R"({"name": "Main"})", "array expected"},
      {"/controls/0/subControls",
       R"([{"name": "inner", "class": "Framework.Label", "skin": "Plain", "layout": null}])",
       "control skin reference cycle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pointer) + " = " + c.value);
    // A fresh document per row keeps the edits from adding up.
    Json doc = BaseDocument();
    if (std::string(c.value) == "-") {
      // Erasing works on the parent object: "/parts/0/height" splits into the parent "/parts/0"
      // and the key "height".
      const Json::json_pointer pointer(c.pointer);
      doc[pointer.parent_pointer()].erase(pointer.back());
    } else if (*c.pointer != 0) {
      // Indexing with a pointer creates a key that is absent, so rows can add keys the base
      // document lacks, such as maskFile, as well as replace values.
      doc[Json::json_pointer(c.pointer)] = Json::parse(c.value);
    }
    const std::string error = Load(doc);
    // Success needs an exact comparison with "", because Contains would accept any error text for
    // an empty part.
    if (*c.error == 0) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_PRED2(Contains, error, c.error);
    }
  }
  EXPECT_PRED2(Contains, Load(Json::array()), "cannot use value() with array");
  RCPtr<LApplicationDescriptor> unchanged;
  ControlSkinTable table;
  // This text bypasses Load, since a Json value cannot hold a comment. The descriptor must still
  // be null after the failure.
  EXPECT_EQ(ReadApplicationDescriptorBytes(unchanged, table, u"::", Bytes("{\"a\": 1 // c\n}")),
            E_FAIL);  // comments are not JSON
  EXPECT_TRUE(unchanged.IsNull());
}

// One document gathers the cases that load but need a rule, such as duplicates, null entries, an
// empty id and equal orders. The checks then walk from the application down to single fields, so
// the indexes used below depend on the order of the edits here.
TEST_F(JsonSkinTest, ValuesBuilt) {
  Json doc = BaseDocument();
  // This second Grey is black, so the check for 180 * 0.003921569 below would see 0 if the later
  // entry replaced the earlier one.
  doc["colorizers"].push_back(Json::parse(
      R"({"name": "Grey", "type": "linearGradient", "color": "#000000FF"})"));  // first wins
  doc["colorizers"].push_back(Json::parse(
      R"({"name": "Glow", "type": "radialGradient", "color": "#FF000080", "gradientEndX": 1})"));
  doc["parts"].push_back(Json::parse(
      R"({"name": "Glow", "width": 4, "height": 4, "resize": "center", "colorizer": "Glow"})"));
  // The null entry keeps its place in the list, which moves Plain to index 1.
  doc["controls"][0]["lookList"] = Json::parse(R"([null, "Plain"])");
  doc["controls"].push_back(Json::parse(R"({"class": "Framework.Panel", "skin": "Box",
      "lookList": [], "subControls": []})"));
  // Taken after the push_back above, because growing the array can move its elements and leave an
  // earlier reference dangling.
  Json& subs = doc["controls"][1]["subControls"];
  // The document order is c, a, b1, b2 with orders 2, 0, 1, 1. Sorting by lOrder gives a, b1, b2,
  // c, and the tie between b1 and b2 shows that equal orders keep their document order.
  for (const auto& [name, order] : {std::pair{"c", 2}, {"a", 0}, {"b1", 1}, {"b2", 1}}) {
    Json sub = {{"name", name}, {"class", "Framework.Label"}, {"skin", "Plain"}};
    sub["layout"] = Json::parse(kLayout);
    sub["layout"]["lOrder"] = order;
    subs.push_back(sub);
  }
  Json& label = doc["skins"][0]["subControls"][0];
  label["createParams"].push_back(Json::parse(R"({"id": "NOT_FOCUSABLE", "type": "bool", "value": "0"})"));
  label["createParams"].push_back(Json::parse(R"({"id": "", "type": "string", "value": "x"})"));
  // A second LABEL entry is dropped in favour of the first. Its strings are a single object and
  // not an array, which does not fail the load.
  label["stringTable"].push_back(Json::parse(R"({"id": "LABEL", "strings": {"lcid": 9, "text": "Other"}})"));
  // Within one entry too, the first text for lcid 9 stays, so "Version" is expected and not
  // "Second".
  label["stringTable"][0]["strings"].push_back(Json::parse(R"({"lcid": 9, "text": "Second"})"));
  // This spelling matches none of the special forms, so the whole text, tilde included, is kept as
  // a name with kind 3.
  label["layout"]["xPlacement"]["size"]["reference"] = "~WIdth";
  label["layout"]["yPlacement"]["position"]["reference"] = "title";
  // Suffixes may be a single string, as here, or an array, as in Extra.appskin. They become part
  // of the skin's full name, "Main--Dark", and so of the control identifiers built from it.
  doc["skins"][0]["suffixes"] = "Dark";

  RCPtr<LApplicationDescriptor> app;
  ControlSkinTable table;
  ASSERT_EQ(Load(doc, &app, &table), "");
  EXPECT_EQ(Text(app->GetName()), "Panel");
  EXPECT_EQ(app->GetLocales(), (std::vector<uint32_t>{1031, 9}));
  ASSERT_EQ(app->GetSkins().size(), 1u);
  const LAppSkin& skin = *app->GetSkins()[0];
  EXPECT_EQ(Text(skin.GetName().GetFullName()), "Main--Dark");
  const LControlDescriptor& c = *skin.GetDescriptors()[0];
  EXPECT_EQ(Text(c.GetControlIdentifier()->GetText()), "-App-:Main--Dark:label");

  // The first colorizer of a name is the one referred to; a radial gradient is solid.
  const LVisualPartDescriptor& fill = *c.GetSkinDescriptor()->GetLookList()->GetAt(1)->GetClientPart()->GetPart();
  EXPECT_EQ(fill.GetColorizer()->GetType(), LColorizer::kSolid);
  // B4 is 180, so each colour part is 180 * 0.003921569, about 0.706.
  EXPECT_EQ(fill.GetColorizer()->GetColor(), ColorF(180 * 0.003921569f, 180 * 0.003921569f, 180 * 0.003921569f, 1));
  EXPECT_FLOAT_EQ(fill.GetAlphaModifier(), 0.01f);
  EXPECT_TRUE(c.GetSkinDescriptor()->GetLookList()->GetAt(0).IsNull());
  ControlSkinCache cache;
  // No look uses the part Glow, so it cannot be reached from the skin. A second reader therefore
  // reads the colorizer directly; index 2 is Glow, after the two entries named Grey.
  JsonSkinReader reader(u"::", doc, cache);
  const auto glow = reader.ReadColorizer(doc["colorizers"][2]);
  EXPECT_EQ(glow.second->GetType(), LColorizer::kSolid);
  EXPECT_EQ(glow.second->GetColor(), ColorF(1, 0, 0, 128 * 0.003921569f));

  // Docked part: offsetLeft sets flag 1; width 3 counts.
  const RCPtr<LLookDescriptor>& look = c.GetSkinDescriptor()->GetLookList()->GetAt(1);
  const LDockedPart::Placement& p = look->GetNonClientList()->GetParts()[0]->GetPlacement();
  // The offsetLeft in the document is 0, so the flag records that the key is present and not that
  // its value differs from zero.
  EXPECT_EQ(p.offsetFlags, 1);
  EXPECT_TRUE(p.hasWidth);
  EXPECT_EQ(p.width, 3);
  EXPECT_FALSE(p.hasHeight);
  // The pairs in the text element hold the near edge first, so [2, -2] puts -2 on the right.
  EXPECT_EQ(look->GetTextDescriptor()->GetEdges().rightAbsolute, -2);

  // Font, create parameters (last wins, empty id skipped), string table (first wins).
  EXPECT_EQ(Text(c.GetFontDescriptor()->family), "DejaVu Sans");
  // "expand" reads as 1, and an overflow key that is absent, as yOverflow is here, reads as -1.
  // The font also has no inheritsFromParent key, which counts as true.
  EXPECT_EQ(c.GetFontDescriptor()->xOverflow, 1);
  EXPECT_EQ(c.GetFontDescriptor()->yOverflow, -1);
  EXPECT_TRUE(c.GetFontInheritsFromParent());
  WideString value;
  EXPECT_TRUE(c.GetCreateParams()->GetParamValue(u"NOT_FOCUSABLE", value));
  EXPECT_EQ(Text(value), "0");
  // Three parameters were given: the two with the same id became one, and the one with the empty
  // id was skipped.
  EXPECT_EQ(c.GetCreateParams()->GetParams().size(), 1u);
  LStringTable::Entry entry;
  ASSERT_TRUE(c.GetStringTable()->GetEntry(u"LABEL", entry));
  EXPECT_EQ(Text(entry.texts.at(9)), "Version");

  // Layout references.
  const LLayoutDescriptor& l = *c.GetLayoutDescriptor();
  EXPECT_EQ(l.sizeX.referenceKind, 3);
  EXPECT_EQ(Text(l.sizeX.referenceName), "~WIdth");
  // "~HGT~title" is split into a kind, 5, and the bare name "title".
  EXPECT_EQ(l.sizeY.referenceKind, 5);
  EXPECT_EQ(Text(l.sizeY.referenceName), "title");
  EXPECT_EQ(l.positionY.referenceKind, 2);
  EXPECT_EQ(l.positionY.absolute, 4.0);
  // For a minimum size, "children" counts as relative and is stored under the name "Children" with
  // a capital, while "self" on the other axis gives a minimum that is not relative.
  EXPECT_TRUE(l.minimumY.relative);
  EXPECT_EQ(Text(l.minimumY.referenceName), "Children");
  EXPECT_FALSE(l.minimumX.relative);
  EXPECT_EQ(l.tabStop, -1);

  // A control skin's sub-controls by lOrder, stable.
  const RCPtr<LSkinDescriptor>& box = table[ControlSkinKey{u"Framework.Panel", u"Box", {}}];
  // Ends the test if the table has no such control skin, since the loop below dereferences box.
  ASSERT_FALSE(box.IsNull());
  std::string order;
  for (uint32_t i = 0; i < box->GetSubControls()->GetCount(); ++i) {
    order += Text(box->GetSubControls()->GetAt(i)->GetControlName()) + " ";
  }
  EXPECT_EQ(order, "a b1 b2 c ");
}

TEST_F(JsonSkinTest, FontSizesAreHeldToTheFontRange) {
  // A size below 0 is no size of its own (0, the inherited one); above the largest font size,
  // that size. Such sizes overflowed the renderers' conversions to pixels and fixed point.
  const std::pair<double, float> cases[] = {
      {8.25, 8.25f}, {-5, 0.0f}, {1e9, LFont::kMaxSize}, {3.4e38, LFont::kMaxSize}};
  // Two places in a document carry fonts, a sub-control and the skin itself, and both must hold
  // the size to the same range. 3.4e38 still fits in a float, so that row tests the upper limit
  // and not an infinity.
  for (const auto& [size, held] : cases) {
    SCOPED_TRACE(size);
    Json doc = BaseDocument();
    doc["skins"][0]["subControls"][0]["font"]["size"] = size;
    doc["skins"][0]["font"] = {{"family", "DejaVu Sans"}, {"size", size}};
    RCPtr<LApplicationDescriptor> app;
    ASSERT_EQ(Load(doc, &app), "");
    const LAppSkin& skin = *app->GetSkins()[0];
    EXPECT_EQ(skin.GetDescriptors()[0]->GetFontDescriptor()->size, held);
    EXPECT_EQ(skin.GetDefaultFont()->size, held);
  }
}

TEST_F(JsonSkinTest, EmptyDocumentAndForwardReference) {
  RCPtr<LApplicationDescriptor> app;
  // An empty object is a valid document: the name falls back to "Application", the locales to 9,
  // and there are no skins.
  ASSERT_EQ(Load(Json::object(), &app), "");
  EXPECT_EQ(Text(app->GetName()), "Application");
  EXPECT_EQ(app->GetLocales(), std::vector<uint32_t>{9});
  EXPECT_TRUE(app->GetSkins().empty());

  // A sub-control of one control skin names a control skin defined later in the list.
  Json doc = BaseDocument();
  Json outer = {{"class", "Framework.Panel"}, {"skin", "Outer"}, {"lookList", Json::array()}};
  Json sub = {{"name", "inner"}, {"class", "Framework.Label"}, {"skin", "Late"}};
  sub["layout"] = Json::parse(kLayout);
  outer["subControls"] = Json::array({sub});
  // Outer goes to the front and Late to the end, so the list reads Outer, Plain, Late. A reader
  // that resolved control skins strictly in list order would not yet know Late when it meets the
  // sub-control inner.
  doc["controls"].insert(doc["controls"].begin(), outer);
  doc["controls"].push_back(
      Json::parse(R"({"class": "Framework.Label", "skin": "Late", "lookList": ["Plain"]})"));
  // An empty locale list is treated like an absent one and gives 9 again.
  doc["locales"] = Json::array();
  ASSERT_EQ(Load(doc, &app), "");
  EXPECT_EQ(app->GetLocales(), std::vector<uint32_t>{9});
}

// A skin folder with every kind of document: the application descriptor in AppSkins, a skin
// in its own .appskin file, Framework.Skinning in SharedComponents/Skins, images in
// SharedComponents/Images, and an external control skin used twice.
void MakeSkinFolder(const fs::path& root) {
  // The order of the additions matters: Knob.Face becomes parts[1] and Knob becomes looks[1]. The
  // control skin file below copies them by these indexes, and LinksAndCyclesRefused edits
  // parts[1].
  Json doc = BaseDocument();
  doc["parts"].push_back(Json::parse(R"({"name": "Knob.Face", "width": 32, "height": 32,
      "resize": "stretch", "imageFile": "knob.png", "imageLocX": 0, "imageLocY": 32,
      "maskFile": "knob.png", "maskLocX": 32, "maskLocY": 0})"));
  doc["colorizers"].push_back(Json::parse(
      R"({"name": "Sheen", "type": "linearGradient", "color": "#FF8000FF",
          "gradientEndColor": "#00000080", "gradientEndY": 1.0})"));
  doc["parts"].push_back(Json::parse(
      R"({"name": "Sheen", "width": 8, "height": 8, "resize": "stretch", "colorizer": "Sheen"})"));
  doc["looks"].push_back(Json::parse(R"({"name": "Knob", "clientPart": {"name": "Knob.Face",
      "offsetLeft": 1, "offsetTop": 2, "offsetRight": 3, "offsetBottom": 4}})"));
  doc["looks"].push_back(Json::parse(R"({"name": "Sheen", "clientPart": {"name": "Sheen",
      "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0}})"));
  // Puts the gradient part in a look that a control skin uses; the round trip test later searches
  // the written document for its colour #FF8000FF. The null between the two looks has to survive
  // the round trip as well.
  doc["controls"][0]["lookList"] = Json::parse(R"(["Plain", null, "Sheen"])");
  Json& subs = doc["skins"][0]["subControls"];
  // Both knobs name the same external control skin, so the reader meets one file twice.
  for (const char* name : {"knob1", "knob2"}) {
    Json knob = {{"name", name}, {"class", "Framework.Knob"}, {"skin", "Knob:Big"},
                 {"storage", "external"}};
    knob["layout"] = Json::parse(kLayout);
    knob["font"] = {{"inheritsFromParent", false}, {"sizeIsRelative", true}, {"size", 1.5}};
    subs.push_back(knob);
  }
  // An entry with nothing but a name takes its contents from Extra.appskin. The push_back can move
  // the skins, so the reference subs must not be used after it.
  doc["skins"].push_back({{"name", "Extra"}});
  WriteFile(root / "AppSkins" / "Application.dsc", doc.dump(2));

  // The control skin file carries the part and the look that it uses. It lies in a folder named
  // after the control class, and the ":" in "Knob:Big" becomes "#" in the file name.
  Json knobSkin = Json::parse(R"({"version": 1, "lookList": ["Knob"]})");
  knobSkin["parts"] = Json::array({doc["parts"][1]});
  knobSkin["looks"] = Json::array({doc["looks"][1]});
  WriteFile(root / "AppSkins" / "Framework.Knob" / "Knob#Big.skn", knobSkin.dump());

  // The name inside the file does not count, since the skin keeps the name of the file, Extra. The
  // id with a dot gives the header test a character that cannot stand in a C++ name.
  Json extra = Json::parse(R"({"name": "Ignored", "suffixes": ["Wide"], "font": {"family": "Sans",
      "style": 1}, "stringTable": [{"id": "APP.TITLE", "help": "h", "strings": [{"lcid": 9,
      "text": "Mixer \u00e9"}, {"lcid": 1031, "text": "Mischer"}]}]})");
  WriteFile(root / "Extra.appskin", extra.dump());
  Json framework = Json::parse(R"({"stringTable": [{"id": "OK", "strings": [{"lcid": 9, "text": "OK"}]}]})");
  // The copied control skin refers to the looks Plain and Sheen, so the sections those looks need
  // are copied into this file with it.
  framework["controls"] = Json::array({doc["controls"][0]});
  framework["colorizers"] = doc["colorizers"];
  framework["parts"] = doc["parts"];
  framework["nonClientLists"] = doc["nonClientLists"];
  framework["looks"] = doc["looks"];
  Json label = doc["skins"][0]["subControls"][0];
  framework["subControls"] = Json::array({label});
  WriteFile(root / "SharedComponents" / "Skins" / "Framework.Skinning.appskin", framework.dump());
  // Loading a skin resolves the image's path and leaves its content alone, so any text will do for
  // the file.
  WriteFile(root / "SharedComponents" / "Images" / "knob.png", "not decoded here");
}

TEST_F(JsonSkinTest, SkinFolderDocuments) {
  Folder folder;
  MakeSkinFolder(folder.path);
  RCPtr<LApplicationDescriptor> app;
  ControlSkinTable table;
  ASSERT_EQ(ReadApplicationDescriptorFile(app, table, folder.Root(), u"Application.dsc"), S_OK)
      << GetLastSkinReadError();
  // The document lists two skins; the third comes from the shared Framework.Skinning file.
  ASSERT_EQ(app->GetSkins().size(), 3u);
  EXPECT_EQ(Text(app->GetSkins()[1]->GetName().GetFullName()), "Extra--Wide");  // file stem
  EXPECT_EQ(Text(app->GetSkins()[2]->GetName().GetName()), "Framework.Skinning");  // appended
  const auto& main = app->GetSkins()[0]->GetDescriptors();
  ASSERT_EQ(main.size(), 3u);
  // Both knobs: the file read once, the second a copy that is still marked as a file's.
  const RCPtr<LSkinDescriptor>& knob1 = main[1]->GetSkinDescriptor();
  const RCPtr<LSkinDescriptor>& knob2 = main[2]->GetSkinDescriptor();
  EXPECT_TRUE(knob1->IsStoredSeparately());
  EXPECT_TRUE(knob2->IsStoredSeparately());
  EXPECT_NE(knob1.Get(), knob2.Get());
  const LVisualPartDescriptor& face =
      *knob1->GetLookList()->GetAt(0)->GetClientPart()->GetPart();
  // The document says just "knob.png". The skin folder has no Images folder of its own here, so
  // the name resolves to the shared one.
  EXPECT_EQ(Text(face.GetImage().fileName),
            (folder.path / "SharedComponents" / "Images" / "knob.png").string());
  EXPECT_EQ(face.GetMask().x, 32);
  EXPECT_FALSE(main[1]->GetFontInheritsFromParent());

  // A missing .appskin leaves that skin out; the rest loads.
  fs::remove(folder.path / "Extra.appskin");
  ASSERT_EQ(ReadApplicationDescriptorFile(app, table, folder.Root(), u"Application.dsc"), S_OK);
  EXPECT_EQ(app->GetSkins().size(), 2u);
  EXPECT_EQ(ReadApplicationDescriptorFile(app, table, folder.Root(), u"Missing.dsc"), E_FAIL);
  // The name is refused for leading out of the folder, and the error text below tells this apart
  // from a file that is merely absent.
  EXPECT_EQ(ReadApplicationDescriptorFile(app, table, folder.Root(), u"../Application.dsc"),
            E_FAIL);
  EXPECT_PRED2(Contains, GetLastSkinReadError(), "path leaves the skin folder");
}

TEST_F(JsonSkinTest, LinksAndCyclesRefused) {
  Folder folder;
  MakeSkinFolder(folder.path);
  RCPtr<LApplicationDescriptor> app;
  ControlSkinTable table;
  // An image reached through a symbolic link, even one pointing inside the folder.
  fs::create_directories(folder.path / "Images");
  fs::create_symlink("/etc/hostname", folder.path / "Images" / "link.png");
  // Starts from the stored document and changes one image name, so the link is the sole new reason
  // for a failure.
  Json doc = Json::parse(ReadText(folder.path / "AppSkins" / "Application.dsc"));
  doc["parts"][1]["imageFile"] = "link.png";
  WriteFile(folder.path / "AppSkins" / "Application.dsc", doc.dump());
  EXPECT_EQ(ReadApplicationDescriptorFile(app, table, folder.Root(), u"Application.dsc"), E_FAIL);
  EXPECT_PRED2(Contains, GetLastSkinReadError(), "symbolic link");

  // A control skin file whose sub-control is that same external skin.
  doc = Json::parse(ReadText(folder.path / "AppSkins" / "Application.dsc"));
  // Restores the image name first; otherwise the load would stop at the link again and not reach
  // the cycle.
  doc["parts"][1]["imageFile"] = "knob.png";
  WriteFile(folder.path / "AppSkins" / "Application.dsc", doc.dump());
  Json loop = Json::parse(R"({"lookList": [], "subControls": [{"name": "again",
      "class": "Framework.Knob", "skin": "Knob:Big", "storage": "external"}]})");
  loop["subControls"][0]["layout"] = Json::parse(kLayout);
  // Replaces the knob's file with one whose sub-control asks for Knob:Big again, so reading the
  // file requires the very file that is being read.
  WriteFile(folder.path / "AppSkins" / "Framework.Knob" / "Knob#Big.skn", loop.dump());
  EXPECT_EQ(ReadApplicationDescriptorFile(app, table, folder.Root(), u"Application.dsc"), E_FAIL);
  // The text holds both the outer failure, for the control skin, and the inner reason, the cycle.
  EXPECT_PRED2(Contains, GetLastSkinReadError(), "failed to load control skin");
  EXPECT_PRED2(Contains, GetLastSkinReadError(), "control skin reference cycle");
}

// The result is 0 when the command ran and succeeded. A tool that is not installed gives another
// value, so the tests that call this need jq, python3 and g++ on the machine.
int Shell(const std::string& command) {
  return std::system(command.c_str());
}

// The first write replaces a document that was made by hand, so its bytes cannot be compared with
// the source. The test therefore compares the objects of the two reads, and then the bytes of the
// first write with those of the second.
TEST_F(JsonSkinTest, ReadWriteReadRoundTrip) {
  Folder folder;
  MakeSkinFolder(folder.path);
  RCPtr<LApplicationDescriptor> first;
  RCPtr<LApplicationDescriptor> second;
  ControlSkinTable table;
  ASSERT_EQ(ReadApplicationDescriptorFile(first, table, folder.Root(), u"Application.dsc"), S_OK);
  ASSERT_EQ(WriteApplicationDescriptorFile(first, folder.Root(), u"Application.dsc"), S_OK)
      << GetLastSkinReadError();
  const fs::path dsc = folder.path / "AppSkins" / "Application.dsc";
  // Kept in memory because the second write goes to the same file.
  const std::string written = ReadText(dsc);
  ASSERT_EQ(ReadApplicationDescriptorFile(second, table, folder.Root(), u"Application.dsc"), S_OK)
      << GetLastSkinReadError();
  EXPECT_TRUE(*first == *second);
  ASSERT_EQ(WriteApplicationDescriptorFile(second, folder.Root(), u"Application.dsc"), S_OK);
  EXPECT_EQ(ReadText(dsc), written);

  // Format: key order, tabs, no final line feed, colours, the misspelt null text.
  EXPECT_TRUE(written.starts_with("{\n\t\"version\": 1,\n\t\"name\": \"Panel\",\n\t\"locales\": [\n"));
  EXPECT_NE(written.back(), '\n');
  EXPECT_NE(written.find("\"color\": \"#FF8000FF\""), std::string::npos);
  // The 0.01 was stored as a float, and writing it as a double shows the float's nearest value.
  EXPECT_NE(written.find("\"colorizerAlphaMod\": 0.009999999776482582"), std::string::npos);
  EXPECT_EQ(written.find("Framework.Skinning"), std::string::npos);  // its own file
  // Sections come before those that refer to them: colorizers before parts, looks before controls,
  // controls before skins.
  EXPECT_LT(written.find("\"colorizers\""), written.find("\"parts\""));
  EXPECT_LT(written.find("\"looks\""), written.find("\"controls\""));
  EXPECT_LT(written.find("\"controls\""), written.find("\"skins\""));
  const fs::path knob = folder.path / "AppSkins" / "Framework.Knob" / "Knob#Big.skn";
  const fs::path framework =
      folder.path / "SharedComponents" / "Skins" / "Framework.Skinning.appskin";
  EXPECT_TRUE(fs::exists(knob));
  EXPECT_NE(ReadText(knob).find("\"lookList\""), std::string::npos);
  EXPECT_NE(ReadText(framework).find("\"subControls\""), std::string::npos);
  // Without components no shared section is written; a skin with only a name writes "name".
  RCPtr<LAppSkin> bare = LAppSkin::Create(AppSkinName(u"Bare", {}), LFontDescriptor::Create(),
                                          nullptr, {});
  // No locales were given here either, yet 9 is written.
  EXPECT_EQ(BuildApplicationDescriptorText(LApplicationDescriptor::Create(u"A", {bare})),
            "{\n\t\"version\": 1,\n\t\"name\": \"A\",\n\t\"locales\": [\n\t\t9\n\t],\n"
            "\t\"skins\": [\n\t\t{\n\t\t\t\"name\": \"Bare\"\n\t\t}\n\t]\n}");
  EXPECT_EQ(WriteApplicationDescriptorFile(nullptr, folder.Root(), u"Application.dsc"), E_FAIL);
  // Compared letter for letter, so the spelling of the message is part of the check.
  EXPECT_EQ(GetLastSkinReadError(), "application descritor is nullptr");

  // Every written file is JSON to jq and to python.
  for (const fs::path& file : {dsc, knob, framework}) {
    // "jq empty" parses the file and prints nothing; a parse error shows in its exit status.
    EXPECT_EQ(Shell("jq empty '" + file.string() + "'"), 0) << file;
    EXPECT_EQ(Shell("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" +
                  file.string() + "'"),
              0)
        << file;
  }
}

TEST_F(JsonSkinTest, StringTablesHeader) {
  Folder folder;
  MakeSkinFolder(folder.path);
  RCPtr<LApplicationDescriptor> app;
  ControlSkinTable table;
  ASSERT_EQ(ReadApplicationDescriptorFile(app, table, folder.Root(), u"Application.dsc"), S_OK);
  const std::string header = BuildStringTablesHeader(*app);
  // The dot becomes "_" in the constant's name, while the string keeps the id unchanged.
  EXPECT_NE(header.find("StringID SID_APP_TITLE = _T(\"APP.TITLE\");\n"), std::string::npos);
  // Names are padded so that the equals signs line up: SID_APP_TITLE has 13 characters and one
  // space, SID_OK has 6 and eight spaces.
  EXPECT_NE(header.find("StringID SID_OK        = _T(\"OK\");\n"), std::string::npos);
  EXPECT_TRUE(header.starts_with(std::string(90, '/') + "\n"));
  EXPECT_TRUE(header.ends_with("\n#endif //!APPLICATION_STRINGTABLES_H\n"));
  EXPECT_EQ(WriteStringTablesHeader(*app, folder.Root()), S_OK);
  // A result of 1 means that the file already held this text. It is not negative, so it does not
  // count as a failure.
  EXPECT_EQ(WriteStringTablesHeader(*app, folder.Root()), 1);
  const fs::path file = folder.path / "GeneratedCode" / "StringTables.h";
  // The file now begins with the right text but is longer. The writer has to notice the extra tail
  // and cut it off, or "// longer" would remain at the end.
  WriteFile(file, header + "// longer");
  EXPECT_EQ(WriteStringTablesHeader(*app, folder.Root()), S_OK);
  EXPECT_EQ(ReadText(file), header);
  // Supplies the two names the header expects from its surroundings, _TCHAR and _T. StringID is
  // not among them, so the header has to bring that itself.
  WriteFile(folder.path / "prelude.h", "using _TCHAR = char;\n#define _T(x) x\n");
  // Checks the syntax without producing a file; "-x c++" makes the compiler treat the .h file as
  // ordinary source.
  EXPECT_EQ(Shell("g++ -std=c++20 -fsyntax-only -x c++ -include '" +
                (folder.path / "prelude.h").string() + "' '" + file.string() + "'"),
            0);
  // Both ":" and "/" become "#", so a skin name with a slash still names one file and not a
  // subfolder.
  EXPECT_EQ(Text(MakeSkinFileName(u"Knob:Big/Red")), "Knob#Big#Red");
}

// These readers take one component as it stands in its own file, with the colorizer given inline
// and not by name. Some rows break two rules and fix which is reported first: the resize word
// before the lack of a colorizer, and the empty imageFile before the empty colorizer. The last row
// loads because a solid colour does not look at its gradientEndColor, which is a number there.
TEST_F(JsonSkinTest, ComponentRecords) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"width": 4, "height": 4, "resize": "tile"})", "neither colorizer nor imageFile is defined"},
      {R"({"width": 4, "height": 4, "resize": "Tile"})", "unexpected resize type: Tile"},
      {R"({"width": 4, "height": 4, "resize": "tile", "imageFile": "", "colorizer": {}})",
       "'imageFile' is defined but empty"},
      {R"({"width": 4, "height": 4, "resize": "tile", "imageFile": "a.png", "imageLocX": 0})",
       "key 'imageLocY' not found"},
      {R"({"width": 4, "height": 4, "resize": "tile", "colorizer": {"type": "solid",
          "color": "#FF"}, "maskFile": ""})", "'maskFile' is defined but empty"},
      {R"({"width": 4, "height": 4, "resize": "tile", "colorizer": {"type": "Solid",
          "color": "#FF"}})", "unexpected color type: Solid"},
      {R"({"width": 4, "height": 4, "resize": "tile", "imageFile": "../a.png"})",
       "path leaves the skin folder"},
      {R"({"width": 4, "height": 4, "resize": "tile", "colorizer": {"type": "solid",
          "color": "#FF", "gradientEndColor": 5}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      const PartRecord record = ReadPartRecord(Json::parse(c.json));
      // Reaching this line means that the read succeeded, so a row that names an error fails here.
      EXPECT_STREQ(c.error, "");
      EXPECT_FALSE(record.alphaMod.has_value());
    } catch (const Json::exception& e) {
      EXPECT_PRED2(Contains, e.what(), c.error);
      // Contains accepts any text for an empty part, so this line fails a row that should have
      // loaded.
      EXPECT_STRNE(c.error, "");
    }
  }
  const ColorizerRecord gradient = ReadColorizerRecord(
      Json::parse(R"({"type": "linearGradient", "color": "#FF", "gradientStartX": 0.5})"));
  // Without a gradientEndColor the end colour keeps its default value.
  EXPECT_EQ(gradient.endColor, ColorF());
  EXPECT_FLOAT_EQ(gradient.start.x, 0.5f);
  EXPECT_THROW(ReadNonClientListRecord(Json::parse(R"({"parts": {}})")), Json::type_error);
  const NonClientListRecord list = ReadNonClientListRecord(
      Json::parse(R"({"parts": [{"name": "Edge", "width": 0, "offsetTop": 2}]})"));
  ASSERT_EQ(list.entries.size(), 1u);
  // The record keeps the width of 0 as it was written.
  EXPECT_EQ(list.entries[0].width, 0);
  const LookRecord look = ReadLookRecord(Json::parse(R"({"clientPart": {"name": "Fill",
      "offsetLeft": 1, "offsetTop": 2, "offsetRight": 3, "offsetBottom": 4}, "nonClientList": "F"})"));
  // Offsets are stored as left, top, right, bottom, so index 3 is offsetBottom.
  EXPECT_EQ(look.offsets[3], 4);
  // The list is kept as a name and not looked up at this stage; nothing called F has been defined.
  EXPECT_EQ(Text(*look.nonClientList), "F");
}

}  // namespace
}  // namespace ZQ::test
