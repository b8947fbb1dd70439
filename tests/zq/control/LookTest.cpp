// Looks: the client, non-client and text rectangles laid out for a size and a scale, the
// look size that holds a text, the colour under a point, and what each drawing step asks of
// the renderer for the dirty rectangles.
#include "zq/control/Look.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "tests/support/zq/RecordingRenderer.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/control/FontText.h"

namespace ZQ::test {
namespace {

using Rect = RectT<int32_t>;

RCPtr<LLookTextDescriptor> Text(float leftRel, int32_t leftAbs, float rightRel, int32_t rightAbs,
                                float topRel = 0, int32_t topAbs = 0, float bottomRel = 1,
                                int32_t bottomAbs = 0,
                                RCPtr<LVisualPartDescriptor> foreground = ColourPart(0xFF000000)) {
  LLookTextDescriptor::Edges e;
  e.leftRelative = leftRel;
  e.leftAbsolute = leftAbs;
  e.rightRelative = rightRel;
  e.rightAbsolute = rightAbs;
  e.topRelative = topRel;
  e.topAbsolute = topAbs;
  e.bottomRelative = bottomRel;
  e.bottomAbsolute = bottomAbs;
  return RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(e, foreground, nullptr));
}

RCPtr<LLook> MakeLook(const RCPtr<LLookDescriptor>& entry, int32_t w, int32_t h, float scale = 1) {
  RCPtr<LLook> look = LLook::Create(entry, false);
  look->SetScale(scale);
  look->SetSize(w, h);
  return look;
}

TEST(LookTest, LaysOutClientAndDockedPartsForSizeAndScale) {
  const RCPtr<LVisualPartDescriptor> part = ColourPart(0xFF808080, 16, 8);
  struct Case {
    const char* what;
    RCPtr<LDockedPart> client;
    RCPtr<LDockedPart> docked;  // may be null
    float scale;
    Rect clientRect;
    Rect dockedRect;
  };
  const RCPtr<LDockedPart> inset = Docked(part, 0, 4, 0, -4, 0);
  const Case cases[] = {
      {"client offsets inset", inset, nullptr, 1.0f, {4, 0, 92, 20}, {}},
      {"client offsets wider than the look", Docked(part, 0, 150, 0, 0, 0), nullptr, 1.0f,
       {100, 0, 0, 20}, {}},
      {"right only keeps its size, centred vertically", inset,
       Docked(part, LDockedPart::kRight, 0, 0, 0, 0, 16, -1), 1.0f, {4, 0, 92, 20}, {84, 6, 16, 8}},
      {"left and right stretch", inset, Docked(part, LDockedPart::kLeft | LDockedPart::kRight, 5, 0, -5, 0),
       1.0f, {4, 0, 92, 20}, {5, 6, 90, 8}},
      {"neither side centres", inset, Docked(part, LDockedPart::kTop, 0, 3, 0, 0), 1.0f,
       {4, 0, 92, 20}, {42, 3, 16, 8}},
      {"scale 2 doubles offsets and sizes", inset,
       Docked(part, LDockedPart::kRight | LDockedPart::kTop, 0, 1, -2, 0, 16, -1), 2.0f,
       {8, 0, 84, 20}, {64, 2, 32, 16}},
  };
  for (const Case& c : cases) {
    LNonClientList::DockedParts parts;
    if (!c.docked.IsNull()) parts.push_back(c.docked);
    const RCPtr<LLook> look = MakeLook(LookEntry(c.client, parts), 100, 20, c.scale);
    EXPECT_EQ(look->GetClientRect(), c.clientRect) << c.what;
    EXPECT_EQ(look->GetStencilRect(), c.clientRect) << c.what;
    if (!c.docked.IsNull()) {
      EXPECT_EQ(look->GetNonClientRect(0), c.dockedRect) << c.what;
    }
  }
}

TEST(LookTest, HostileSkinOffsetsSaturateInsteadOfOverflowing) {
  const RCPtr<LVisualPartDescriptor> part = ColourPart(0xFF808080, 16, 8);
  const RCPtr<LDockedPart> fill = Docked(ColourPart(0xFFFFFFFF), 0, 0, 0, 0, 0);
  struct Case {
    const char* what;
    RCPtr<LDockedPart> client;
    RCPtr<LDockedPart> docked;
    Rect clientRect;
    Rect dockedRect;
  };
  const Case cases[] = {
      {"client right offset far beyond the look", Docked(part, 0, 0, 0, INT32_MAX, 0), nullptr,
       {0, 0, 100, 20}, {}},
      {"client bottom offset far beyond the look", Docked(part, 0, 0, 0, 0, INT32_MAX), nullptr,
       {0, 0, 100, 20}, {}},
      {"stretched from the most negative left", fill,
       Docked(part, LDockedPart::kLeft | LDockedPart::kRight, INT32_MIN, 0, 0, 0),
       {0, 0, 100, 20}, {INT32_MIN, 6, INT32_MAX, 8}},
      {"right edge past the largest coordinate", fill,
       Docked(part, LDockedPart::kRight, 0, 0, INT32_MAX, 0, 16, -1),
       {0, 0, 100, 20}, {INT32_MAX - 16, 6, 16, 8}},
      {"bottom edge past the largest coordinate", fill,
       Docked(part, LDockedPart::kBottom | LDockedPart::kLeft, 0, 0, 0, INT32_MAX, 16, 8),
       {0, 0, 100, 20}, {0, INT32_MAX - 8, 16, 8}},
  };
  for (const Case& c : cases) {
    LNonClientList::DockedParts parts;
    if (!c.docked.IsNull()) parts.push_back(c.docked);
    const RCPtr<LLook> look = MakeLook(LookEntry(c.client, parts), 100, 20);
    EXPECT_EQ(look->GetClientRect(), c.clientRect) << c.what;
    if (!c.docked.IsNull()) {
      EXPECT_EQ(look->GetNonClientRect(0), c.dockedRect) << c.what;
    }
    // Hit testing measures points from such rectangles without overflowing either.
    EXPECT_NE(look->GetColorAtPoint(PointT<int32_t>{50, 10}) >> 24, 0u) << c.what;
  }
}

TEST(LookTest, SizeAndScaleLayOutOnlyOnAChange) {
  const RCPtr<LLook> look = MakeLook(FillLook(0xFF000000), 50, 10);
  EXPECT_EQ(look->SetSize(50, 10), 1);
  EXPECT_EQ(look->SetScale(1.0f), 1);
  EXPECT_EQ(look->SetSize(60, 10), 0);
  EXPECT_EQ(look->GetClientRect(), (Rect{0, 0, 60, 10}));
}

TEST(LookTest, TextRectangleAndTheSizeThatHoldsAText) {
  // Left 0 and right at half of 21 pixels: a box of 10.5 rounded away from zero.
  const RCPtr<LLook> half =
      MakeLook(LookEntry(Docked(ColourPart(0xFF000000), 0, 0, 0, 0, 0), {}, Text(0, 0, 0.5f, 0)), 21, 12);
  EXPECT_EQ(half->GetTextBoxSize().x, 11);
  EXPECT_EQ(half->GetTextOrigin().x, 0);
  // Width for 50 text pixels with edges 4 px in at scale 1: 50 + 4 + 4 + 1.
  const RCPtr<LLook> inset =
      MakeLook(LookEntry(Docked(ColourPart(0xFF000000), 0, 0, 0, 0, 0), {}, Text(0, 4, 1, -4)), 80, 12);
  EXPECT_EQ(inset->GetTextRect(80, 12).width, 72.0f);
  EXPECT_EQ(inset->GetWidthForTextWidth(50), 59);
  EXPECT_EQ(inset->GetHeightForTextHeight(20), 21);
  // A text box of fixed width (equal relative edges) does not grow with the look: the look
  // keeps its width instead of dividing by zero.
  const RCPtr<LLook> fixed =
      MakeLook(LookEntry(Docked(ColourPart(0xFF000000), 0, 0, 0, 0, 0), {}, Text(0, 2, 0, 40)), 80, 12);
  EXPECT_EQ(fixed->GetWidthForTextWidth(200), 80);
  // Without a text descriptor there is no label text to draw, set or measure.
  const RCPtr<LLook> plain = MakeLook(FillLook(0xFF000000), 30, 10);
  RecordingRenderer r;
  Region dirty;
  dirty.Union(0, 0, 30, 10);
  EXPECT_EQ(plain->DrawLabelText(r, dirty, PointT<double>{0, 0}), 1);
  EXPECT_EQ(plain->SetText(WideString(u"x")), 1);
  EXPECT_EQ(plain->SetFont(nullptr), 1);
  EXPECT_EQ(plain->GetWidthForTextWidth(100), 30);
}

TEST(LookTest, NonClientPartsAnswerBeforeTheClientPart) {
  const RCPtr<LVisualPartDescriptor> clear = ColourPart(0x00FF0000, 10, 20);
  const RCPtr<LVisualPartDescriptor> blue = ColourPart(0xFF0000FF, 10, 20);
  const RCPtr<LLook> look = MakeLook(
      LookEntry(Docked(ColourPart(0xFF00FF00), 0, 0, 0, 0, 0),
                {Docked(clear, LDockedPart::kLeft | LDockedPart::kTop, 0, 0, 0, 0),
                 Docked(blue, LDockedPart::kRight | LDockedPart::kTop, 0, 0, 0, 0)}),
      100, 20);
  EXPECT_EQ(look->GetColorAtPoint(PointT<int32_t>{3, 3}), 0xFF00FF00u);   // through the clear part
  EXPECT_EQ(look->GetColorAtPoint(PointT<int32_t>{95, 3}), 0xFF0000FFu);  // the blue part wins
  // A run-time bitmap answers before the client part.
  look->SetBitmap(PatternBitmap(4, 4), LVisualPart::kStretch, true);
  EXPECT_EQ(look->GetColorAtPoint(PointT<int32_t>{50, 10}), Pattern(2, 2));
  EXPECT_EQ(look->SetBitmap(nullptr, 0, false), 0);
  EXPECT_EQ(look->SetBitmap(nullptr, 0, false), 1);
}

TEST(LookTest, DrawsEachPartOverTheDirtyPiecesThatMeetIt) {
  const RCPtr<LLook> look =
      MakeLook(LookEntry(Docked(ColourPart(0xFF00FF00), 0, 2, 2, -2, -2), Frame(0xFF0000FF)), 40, 20);
  RecordingRenderer r;
  RCPtr<LRenderContextInfo> context;
  r.InitRenderContextInfo(Rect{0, 0, 200, 200}, nullptr, false, context);
  r.RenderStart(context);
  r.PushState();
  r.PushOffset(PointT<double>{100, 50});  // the look's top-left in the window
  r.Take();
  Region dirty;
  dirty.Union(100, 50, 105, 55);   // the top-left corner: frame and client
  dirty.Union(130, 60, 131, 61);   // one client pixel
  // Each piece of the client area is drawn under its own clip (the renderer records the clip
  // before it moves the origin to the client rectangle).
  look->DrawClientPart(r, dirty);
  const std::string reset =
      "SetClipRect(-5000000136282212,-5000000136282162,10000000272564224,10000000272564224)";
  EXPECT_EQ(r.Take(), (std::vector<std::string>{
                          "SetClipRect(30,10,1,1)", "Translate(2,2)",
                          "FillRect(0,0,36,16,FF00FF00,blend)", "Translate(-2,-2)", reset,
                          "SetStencil(none)", "SetClipRect(2,2,3,3)", "Translate(2,2)",
                          "FillRect(0,0,36,16,FF00FF00,blend)", "Translate(-2,-2)", reset,
                          "SetStencil(none)"}));
  // The frame: the left and top parts meet the corner piece; the single pixel meets none.
  look->DrawNonClientParts(r, dirty);
  std::vector<std::string> fills;
  for (const std::string& op : r.Take()) {
    if (op.rfind("FillRect", 0) == 0) fills.push_back(op);
  }
  EXPECT_EQ(fills, (std::vector<std::string>{"FillRect(0,0,40,2,FF0000FF,blend)",
                                             "FillRect(0,0,2,20,FF0000FF,blend)"}));
  // A clip region limits everything the look draws.
  look->GetClipRegion().Union(0, 0, 10, 20);
  look->DrawClientPart(r, dirty);
  const std::vector<std::string> clipped = r.Take();
  ASSERT_EQ(clipped.size(), 6u);
  EXPECT_EQ(clipped[0], "SetClipRect(2,2,3,3)");
  r.PopState();
  r.PopState();
  r.RenderFinish(context);
}

// The label text: drawn in its box under the look's opacity, moved by the text offset; a
// gradient or bitmap foreground colours it with its first pixel instead of failing the paint.
TEST(LookTest, DrawsTheLabelTextInItsBoxInTheForegroundColour) {
  RecordingRenderer r;
  SetMeasurementRendererSource([&r]() -> LMeasurementRenderer* { return &r; });
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, kSystemFontSize, 0);
  const RCPtr<LVisualPartDescriptor> gradient = LVisualPartDescriptor::CreateColorizerPart(
      LColorizer::Create(ColorF(0xFF336699), LColorizer::kLinearGradient, ColorF(0xFFFFFFFF),
                         {0, 0}, {1, 0}),
      LVisualPartDescriptor::Size{8, 8}, 0, 1.0f, LVisualPartDescriptor::ImageRef{});
  struct Case {
    const char* what;
    RCPtr<LVisualPartDescriptor> foreground;
    float opacity;
    PointT<double> offset;
    std::string drawn;
  };
  const Case cases[] = {
      {"solid at full opacity", ColourPart(0xFF102030), 1.0f, {0, 0}, "DrawText(ab,0,0,FF102030)"},
      {"solid at half opacity", ColourPart(0xFF102030), 0.5f, {0, 0}, "DrawText(ab,0,0,80102030)"},
      {"scrolled text", ColourPart(0xFF102030), 1.0f, {3, 1}, "DrawText(ab,-3,-1,FF102030)"},
      {"gradient foreground", gradient, 1.0f, {0, 0}, ""},
  };
  for (const Case& c : cases) {
    const RCPtr<LLook> look = MakeLook(
        LookEntry(Docked(ColourPart(0xFFFFFFFF), 0, 0, 0, 0, 0), {}, Text(0, 2, 1, -2, 0, 0, 1, 0, c.foreground)),
        60, 20);
    EXPECT_EQ(look->SetFont(font), 1) << c.what;
    EXPECT_EQ(look->SetText(WideString(u"ab")), 1) << c.what;
    EXPECT_EQ(look->SetText(WideString(u"ab")), 0) << c.what;
    RCPtr<LRenderContextInfo> context;
    r.InitRenderContextInfo(Rect{0, 0, 200, 200}, nullptr, false, context);
    r.RenderStart(context);
    r.PushState();
    r.GetCurrentContext()->GetState().alpha = c.opacity;
    Region dirty;
    dirty.Union(0, 0, 60, 20);
    r.Take();
    EXPECT_EQ(look->DrawLabelText(r, dirty, c.offset), 0) << c.what;
    std::vector<std::string> texts;
    std::vector<std::string> all = r.Take();
    for (const std::string& op : all) {
      if (op.rfind("DrawText", 0) == 0) texts.push_back(op);
    }
    std::string drawn = c.drawn;
    if (drawn.empty()) {
      // The first pixel of the pre-rendered gradient (near its start colour).
      char colour[16];
      std::snprintf(colour, sizeof colour, "%08X",
                    GetVisualPart(gradient)->GetColorAtPoint(PointT<int32_t>{0, 0}));
      drawn = std::string("DrawText(ab,0,0,") + colour + ")";
    }
    EXPECT_EQ(texts, std::vector<std::string>{drawn}) << c.what;
    // The text is clipped to its box, 2 pixels in from each side, and drawn from its corner.
    EXPECT_NE(std::find(all.begin(), all.end(), "SetClipRect(2,0,56,20)"), all.end()) << c.what;
    EXPECT_NE(std::find(all.begin(), all.end(), "Translate(2,0)"), all.end()) << c.what;
    r.PopState();
    r.RenderFinish(context);
  }
  SetMeasurementRendererSource({});
}

// A renderer whose fills and text fail (a device lost in the middle of a paint).
class FailingRenderer : public RecordingRenderer {
 public:
  void FillRect(const RectT<int32_t>&, const ColorF&, bool) override {
    throw std::runtime_error("fill failed");
  }
  void DrawText(const WideString&, const LFont&, const PointT<int32_t>&, const ColorF&) override {
    throw std::runtime_error("text failed");
  }
};

TEST(LookTest, AFailedDrawPopsTheClipsItPushed) {
  FailingRenderer r;
  SetMeasurementRendererSource([&r]() -> LMeasurementRenderer* { return &r; });
  const RCPtr<LLook> look = MakeLook(LookEntry(Docked(ColourPart(0xFFFFFFFF), 0, 0, 0, 0, 0),
                                               Frame(0xFF000000), Text(0, 2, 1, -2)),
                                     60, 20);
  look->SetFont(LFont::FindOrCreate(kSystemFontFamily, kSystemFontSize, 0));
  look->SetText(WideString(u"ab"));
  RCPtr<LRenderContextInfo> context;
  r.InitRenderContextInfo(Rect{0, 0, 200, 200}, nullptr, false, context);
  r.RenderStart(context);
  r.PushState();
  Region dirty;
  dirty.Union(0, 0, 60, 20);
  const size_t depth = context->GetSavedStates().size();
  EXPECT_THROW(look->DrawClientPart(r, dirty), std::runtime_error);
  EXPECT_EQ(context->GetSavedStates().size(), depth) << "client part";
  EXPECT_THROW(look->DrawNonClientParts(r, dirty), std::runtime_error);
  EXPECT_EQ(context->GetSavedStates().size(), depth) << "non-client parts";
  EXPECT_THROW(look->DrawLabelText(r, dirty, PointT<double>{0, 0}), std::runtime_error);
  EXPECT_EQ(context->GetSavedStates().size(), depth) << "label text";
  r.PopState();
  r.RenderFinish(context);
  SetMeasurementRendererSource({});
}

}  // namespace
}  // namespace ZQ::test
