// The renderer interface's shared behaviour against a recording renderer: contexts, the
// state stack with its rounding and snapping, run measuring, creation and the placeholder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/zq/RecordingRenderer.h"
#include "zq/render/D3D9Renderer.h"
#include "zq/render/Renderer.h"

namespace ZQ {
namespace {

using test::AnyFont;
using test::RecordingRenderer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs the action and returns the what() text of an exception of type E. The type is part of the
// check: an exception that is not an E passes through and fails the test by itself. When nothing
// is thrown the fixed text comes back, so a StartsWith match fails with a readable message.
template <class E, class F>
std::string MessageOf(F&& action) {
  try {
    action();
  } catch (const E& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

// Each test starts with a 648x400 on-screen context already open on a fresh recorder. A test may
// finish that context itself, but any further context it opens on m_renderer must be finished
// before the fixture goes, because RenderFinish accepts only the innermost one.
class RendererTest : public ::testing::Test {
 protected:
  RendererTest() : m_renderer(new RecordingRenderer) {
    // Creates the context through the last argument. This has to come before RenderStart, which
    // throws on a null context.
    m_renderer->InitRenderContextInfo(RectT<int32_t>{0, 0, 648, 400}, nullptr, false, m_context);
    m_renderer->RenderStart(m_context);
  }
  ~RendererTest() override {
    // RenderFinish throws when no context is open, and an exception leaving a destructor ends the
    // program, so tests that have already finished m_context must skip this call.
    if (m_renderer->GetOpenContextCount() != 0) m_renderer->RenderFinish(m_context);
  }

  // Gives a reference into the context, not a copy, so a test can write to the state directly. It
  // stays usable after RenderFinish because the fixture holds its own reference to the context.
  RenderState& State() { return m_context->GetState(); }
  // Origin and clip as one text, to compare states in one line.
  std::string StateText() {
    return RecordingRenderer::Text(State().origin) + " | " + RecordingRenderer::Text(State().clip);
  }

  RCPtr<RecordingRenderer> m_renderer;
  RCPtr<LRenderContextInfo> m_context;
};

// The size is exactly twice the distance from zero, so the default clip is centred on the origin.
// The start lies below 2^53 in magnitude, where doubles still hold every whole number, so moving
// it by 3 in the tests below is exact.
constexpr double kHugeStart = -5000000136282112.0;
constexpr double kHugeSize = 10000000272564224.0;

TEST_F(RendererTest, FreshContextHasTheDefaultState) {
  EXPECT_EQ(State().origin, (PointT<double>{0, 0}));
  EXPECT_EQ(State().clip, (RectT<double>{kHugeStart, kHugeStart, kHugeSize, kHugeSize}));
  EXPECT_EQ(State().alpha, 1.0f);
  EXPECT_FALSE(State().stencilSet);
  EXPECT_TRUE(State().stencil.IsNull());
  EXPECT_TRUE(m_context->GetSavedStates().empty());
  EXPECT_EQ(m_context->GetViewport(), (RectT<int32_t>{0, 0, 648, 400}));
  EXPECT_FALSE(m_context->IsOffScreen());
  EXPECT_EQ(m_renderer->GetCurrentContext(), m_context.Get());
}

// With no saved state PushOffset neither moves the origin nor saves anything. Inside one it saves
// a further state before translating, so the stack goes from one entry to two and a single
// PopState undoes just the offset.
TEST_F(RendererTest, PushOffsetOnlyActsInsideASavedState) {
  m_renderer->PushOffset(PointT<double>{2.5, -2.5});
  EXPECT_THAT(m_renderer->Take(), IsEmpty());
  EXPECT_TRUE(m_context->GetSavedStates().empty());
  EXPECT_EQ(State().origin, (PointT<double>{0, 0}));

  m_renderer->PushState();
  const std::string saved = StateText();
  m_renderer->PushOffset(PointT<double>{2.5, -2.5});  // half away from zero: (3, -3)
  EXPECT_THAT(m_renderer->Take(), ElementsAre("Translate(3,-3)"));
  EXPECT_EQ(State().origin, (PointT<double>{3, -3}));
  // The clip is kept relative to the origin, so it moves against the offset and covers the same
  // area as before: 3 + (start - 3) is start again in x, and -3 + (start + 3) in y.
  EXPECT_EQ(State().clip.x, kHugeStart - 3);
  EXPECT_EQ(State().clip.y, kHugeStart + 3);
  EXPECT_EQ(m_context->GetSavedStates().size(), 2u);

  m_renderer->PopState();
  // The order matters: the origin goes back first, by the difference between the two states, and
  // the saved clip, which is relative to that origin, follows. The stencil is set even when the
  // saved state has none.
  EXPECT_THAT(m_renderer->Take(), ElementsAre("Translate(-3,3)",
                                              "SetClipRect(-5000000136282112,-5000000136282112,"
                                              "10000000272564224,10000000272564224)",
                                              "SetStencil(none)"));
  EXPECT_EQ(StateText(), saved);
}

// Each row runs on its own renderer and context, so no origin, clip or saved state carries over.
// In the first row the frame spans x 10 to 110 and the current clip ends at 80, which leaves a
// width of 70; y 10 to 60 fits whole, which leaves a height of 50.
TEST_F(RendererTest, PushClipTable) {
  struct Case {
    const char* name;
    PointT<double> origin;  // translated to first
    RectT<double> current;  // current clip before the push
    // Its position becomes the new origin, rounded half away from zero, while the clip edges snap
    // downwards. A frame at y 3.5 therefore gives origin 4 but clip 3, and the clip relative to
    // the new origin starts at -1.
    RectT<double> frame;
    RectT<double> clip;
    // When true, the frame position is added to the current origin and the clip is cut to the
    // current one. When false, the origin goes to the frame position itself: from 20,20 to 5,7 is
    // a translation by -15,-13.
    bool relative;
    // The clip is recorded before the translation, so in the relative rows its numbers still refer
    // to the old origin, while `after` shows them relative to the new one.
    std::vector<std::string> recorded;
    std::string after;  // origin | clip after the push
  };
  // clang-format off
  const Case cases[] = {
      {"relative: intersection, clip made local to the frame",
       {0, 0}, {0, 0, 80, 200}, {10, 10, 100, 50}, {0, 0, 1000, 1000}, true,
       {"SetClipRect(10,10,70,50)", "Translate(10,10)"}, "10,10 | 0,0,70,50"},
      {"relative under an origin: the device clip is the clip plus the old origin",
       {100, 40}, {0, 0, 80, 200}, {10, 10, 100, 50}, {0, 0, 1000, 1000}, true,
       {"SetClipRect(10,10,70,50)", "Translate(10,10)"}, "110,50 | 0,0,70,50"},
      {"absolute: the origin moves to the frame, the clip is installed as given",
       {20, 20}, {0, 0, 80, 200}, {5, 7, 30, 30}, {1, 2, 3, 4}, false,
       {"SetClipRect(1,2,3,4)", "Translate(-15,-13)"}, "5,7 | 1,2,3,4"},
      {"a negative height is normalised, then snapped to whole pixels",
       {0, 0}, {0, 0, 80, 200}, {0, 0, 0, 0}, {10.5, 10.2, 5.3, -4.0}, false,
       {"SetClipRect(10,6,5,4)", "Translate(0,0)"}, "0,0 | 10,6,5,4"},
      {"the frame position is rounded half away from zero",
       {0, 0}, {-100, -100, 400, 400}, {-2.5, 3.5, 10, 10}, {-100, -100, 400, 400}, true,
       {"SetClipRect(-3,3,10,10)", "Translate(-3,4)"}, "-3,4 | 0,-1,10,10"},
      {"an edge a hair below a whole number snaps to it",
       {0, 0}, {0, 0, 80, 200}, {0, 0, 0, 0}, {2.9999999999999996, 0.5, 4.0000000000000004, 1},
       false, {"SetClipRect(3,0,4,1)", "Translate(0,0)"}, "0,0 | 3,0,4,1"},
      {"rectangles that do not meet give an empty clip, not the gap between them",
       {0, 0}, {0, 0, 80, 200}, {0, 0, 10, 10}, {20, 30, 10, 10}, true,
       {"SetClipRect(20,30,0,0)", "Translate(0,0)"}, "0,0 | 20,30,0,0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RCPtr<RecordingRenderer> renderer(new RecordingRenderer);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo(RectT<int32_t>{0, 0, 648, 400}, nullptr, false, context);
    renderer->RenderStart(context);
    // The translation comes before the clip because a moved origin also shifts the clip held in
    // the state; in the other order the push would not start from c.current.
    renderer->Translate(c.origin);
    renderer->SetClipRect(c.current);
    // Take hands over the recorded calls and empties the list, so the setup calls do not show up
    // in the comparison below.
    renderer->Take();
    // This must be a copy: GetState refers to the live state, which PushClip is about to change.
    const RenderState before = context->GetState();

    renderer->PushClip(c.frame, c.clip, nullptr, c.relative);
    EXPECT_EQ(renderer->Take(), c.recorded);
    EXPECT_EQ(RecordingRenderer::Text(context->GetState().origin) + " | " +
                  RecordingRenderer::Text(context->GetState().clip),
              c.after);

    // PushClip saves one state by itself, without a PushState before it, so one PopState brings
    // back the origin and clip and leaves the stack empty.
    renderer->PopState();
    EXPECT_EQ(context->GetState().origin, before.origin);
    EXPECT_EQ(context->GetState().clip, before.clip);
    EXPECT_TRUE(context->GetSavedStates().empty());
    renderer->RenderFinish(context);
  }
}

// The first stencil is installed as the very object given. When one is already set, the state gets
// a new stencil with the size of the inner one, and neither the inner stencil nor the outer one
// takes its place.
TEST_F(RendererTest, NestedStencilsInstallANewStencilOfTheSameSize) {
  RCPtr<LStencil> outer = LStencil::Create(40, 30);
  RCPtr<LStencil> inner = LStencil::Create(8, 9);
  // The names let the recorder print a known stencil by name; one that is not listed is printed by
  // its size, which is how the new 8x9 stencil is recognised. The table holds plain pointers and
  // adds nothing to the reference counts checked below.
  m_renderer->namedStencils = {{"outer", outer.Get()}, {"inner", inner.Get()}};
  const RectT<double> frame{0, 0, 100, 100};

  m_renderer->PushClip(frame, frame, outer, true);
  EXPECT_EQ(m_renderer->Take().back(), "SetStencil(outer)");
  EXPECT_TRUE(State().stencilSet);
  m_renderer->PushClip(frame, frame, inner, true);
  EXPECT_EQ(m_renderer->Take().back(), "SetStencil(stencil 8x9)");
  EXPECT_NE(State().stencil.Get(), inner.Get());
  EXPECT_EQ(inner->GetRefCount(), 1);  // only the test holds the given stencil

  m_renderer->PopState();
  EXPECT_EQ(State().stencil.Get(), outer.Get());
  EXPECT_TRUE(State().stencilSet);
  m_renderer->PopState();
  EXPECT_TRUE(State().stencil.IsNull());
  EXPECT_FALSE(State().stencilSet);
  // After both pops neither the state nor the saved copies refer to the outer stencil any more, so
  // a count above 1 here would mean a leaked reference.
  EXPECT_EQ(outer->GetRefCount(), 1);
}

TEST_F(RendererTest, PopStateRestoresAlphaAndIgnoresAnEmptyStack) {
  m_renderer->PopState();
  EXPECT_THAT(m_renderer->Take(), IsEmpty());
  m_renderer->PushState();
  // Alpha is written straight into the state, so the restored 1.0 has to come from the copy that
  // PushState saved.
  State().alpha = 0.25f;
  m_renderer->PopState();
  EXPECT_EQ(State().alpha, 1.0f);
}

// The saved states belong to the context and not to the renderer, so RenderFinish leaves an
// unmatched PushState in place. A pop after the next RenderStart still takes the origin from 5,5
// back to 0,0.
TEST_F(RendererTest, SavedStatesStayWithTheContextAcrossPaints) {
  m_renderer->PushState();
  m_renderer->Translate(PointT<double>{5, 5});
  m_renderer->RenderFinish(m_context);
  m_renderer->PopState();  // no context open: nothing happens
  EXPECT_EQ(m_context->GetSavedStates().size(), 1u);
  m_renderer->RenderStart(m_context);
  m_renderer->PopState();
  EXPECT_EQ(State().origin, (PointT<double>{0, 0}));
}

TEST_F(RendererTest, WithoutAnOpenContextTheStateOperationsDoNothing) {
  m_renderer->RenderFinish(m_context);
  m_renderer->Take();
  m_renderer->PushState();
  m_renderer->PushOffset(PointT<double>{1, 1});
  m_renderer->PushClip(RectT<double>{1, 1, 5, 5}, RectT<double>{0, 0, 5, 5}, nullptr, true);
  m_renderer->PopState();
  // Naming the class calls the base implementation itself and not the recorder's override, so it
  // is the base code that has to cope with having no open context.
  m_renderer->LRenderer::SetClipRect(RectT<double>{0, 0, 1, 1});
  m_renderer->LRenderer::Translate(PointT<double>{1, 1});
  m_renderer->LRenderer::SetStencil(LStencil::Create(1, 1));
  EXPECT_EQ(m_renderer->LRenderer::SetViewport(RectT<int32_t>{0, 0, 1, 1}), S_OK);
  EXPECT_EQ(m_renderer->GetCurrentContext(), nullptr);
  EXPECT_EQ(StateText(),
            "0,0 | -5000000136282112,-5000000136282112,10000000272564224,"
            "10000000272564224");
}

TEST_F(RendererTest, ContextErrors) {
  EXPECT_THAT(MessageOf<std::runtime_error>([&] { m_renderer->RenderStart(nullptr); }),
              StartsWith("Runtime Error : Render context is NULL : ZQ::LRenderer::RenderStart : "));
  // Open anywhere in the stack counts, not only innermost.
  RCPtr<LRenderContextInfo> offScreen;
  m_renderer->InitRenderContextInfo(RectT<int32_t>{0, 0, 16, 16}, nullptr, true, offScreen);
  m_renderer->RenderStart(offScreen);
  EXPECT_EQ(m_renderer->GetCurrentContext(), offScreen.Get());
  EXPECT_THAT(
      MessageOf<std::runtime_error>([&] { m_renderer->RenderStart(m_context); }),
      StartsWith("Runtime Error : Render context reentered. : ZQ::LRenderer::RenderStart : "));
  const std::string mismatch =
      "Runtime Error : RenderFinish context does not match RenderStart context : "
      "ZQ::LRenderer::RenderFinish : ";
  // m_context is open but lies below offScreen, and contexts must be finished innermost first. The
  // last check in this test gets the same message with no context open at all.
  EXPECT_THAT(MessageOf<std::runtime_error>([&] { m_renderer->RenderFinish(m_context); }),
              StartsWith(mismatch));
  EXPECT_EQ(m_renderer->GetOpenContextCount(), 2u);  // unchanged by the errors
  m_renderer->RenderFinish(offScreen);
  m_renderer->RenderFinish(m_context);
  EXPECT_THAT(MessageOf<std::runtime_error>([&] { m_renderer->RenderFinish(m_context); }),
              StartsWith(mismatch));
}

// The check against entering a context twice is made per renderer, so a second renderer can open
// the same one and adds its own reference. Destroying that renderer without RenderFinish gives the
// reference back: 2, 3, then 2 again.
TEST_F(RendererTest, OpenContextsAreHeldUntilFinishedOrTheRendererGoes) {
  EXPECT_EQ(m_context->GetRefCount(), 2);  // the test and the renderer's stack
  {
    RCPtr<RecordingRenderer> other(new RecordingRenderer);
    other->RenderStart(m_context);
    EXPECT_EQ(m_context->GetRefCount(), 3);
  }
  EXPECT_EQ(m_context->GetRefCount(), 2);
}

TEST_F(RendererTest, StencilReferencesAreTakenAndGiven) {
  RCPtr<LStencil> stencil = LStencil::Create(4, 4);
  m_renderer->SetStencil(stencil);
  m_renderer->SetStencil(stencil);
  // One reference is the test's and one the state's: setting the same stencil again gives back the
  // old reference as it takes the new one, so the count does not reach 3.
  EXPECT_EQ(stencil->GetRefCount(), 2);
  m_renderer->PushState();
  EXPECT_EQ(stencil->GetRefCount(), 3);  // the saved copy holds its own
  m_renderer->PopState();
  m_renderer->SetStencil(nullptr);
  EXPECT_EQ(stencil->GetRefCount(), 1);
}

// The list holds the start of each run; a run ends where the next begins, and the last one ends
// with the text. For the five letters of "Hello", {0, 3} gives lengths 3 and 2, at 7 units a
// letter 21 and 14 wide. Success returns the number of runs, failure an error code.
TEST_F(RendererTest, MeasureTextRuns) {
  const WideString text(u"Hello");
  // The leftover entry shows that the call replaces what the vector held and does not append to
  // it.
  std::vector<RectT<float>> rects{RectT<float>{1, 1, 1, 1}};
  EXPECT_EQ(m_renderer->MeasureTextRuns(text, AnyFont(), {0, 3}, rects), 2);
  EXPECT_THAT(rects, ElementsAre(RectT<float>{0, 0, 21, 12}, RectT<float>{21, 0, 14, 12}));
  EXPECT_THAT(m_renderer->Take(), ElementsAre("MeasureText(0,3)", "MeasureText(3,2)"));

  EXPECT_EQ(m_renderer->MeasureTextRuns(text, AnyFont(), {}, rects), E_INVALIDARG);
  EXPECT_THAT(rects, IsEmpty());
  // Past the text: the runs measured before stay.
  EXPECT_EQ(m_renderer->MeasureTextRuns(text, AnyFont(), {0, 2, 6}, rects), E_FAIL);
  // The run from 0 to 2 is measured; the next would end at 6, beyond the five letters, and stops
  // the call.
  EXPECT_EQ(rects.size(), 1u);
  // A run that ends before it starts.
  EXPECT_EQ(m_renderer->MeasureTextRuns(text, AnyFont(), {3, 1}, rects), E_FAIL);
  EXPECT_THAT(rects, IsEmpty());
  // A start equal to the text length is still valid. The rectangle has no width but lies at 5 * 7
  // = 35, so x is the position within the whole text and not the sum of the runs measured.
  EXPECT_EQ(m_renderer->MeasureTextRuns(text, AnyFont(), {5}, rects), 1);  // empty last run
  EXPECT_THAT(rects, ElementsAre(RectT<float>{35, 0, 0, 12}));
}

// Fill and outline are decided separately, each left out when its own alpha is 0. Colours are
// given as red, green, blue, alpha but recorded with alpha first, and 0.5 becomes 80 in
// hexadecimal.
TEST_F(RendererTest, DrawFilledRectFillsAndOutlinesByAlpha) {
  const RectT<int32_t> rect{1, 2, 3, 4};
  m_renderer->DrawFilledRect(rect, ColorF(1, 0, 0, 1), ColorF(0, 0, 1, 0), 1.0f);
  m_renderer->DrawFilledRect(rect, ColorF(1, 0, 0, 0), ColorF(0, 0, 1, 0.5f), 2.0f);
  EXPECT_THAT(m_renderer->Take(),
              ElementsAre("FillRect(1,2,3,4,FFFF0000,blend)", "DrawRect(1,2,3,4,800000FF,2)"));
}

TEST(RendererCreateTest, TypesAndErrors) {
  RCPtr<LRenderer> placeholder = LRenderer::Create(kRendererPlaceholder, RectT<int32_t>{}, nullptr);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->GetRendererType(), 2);
  // The values just outside the accepted types 0 to 2, one on each side.
  for (int32_t type : {3, -1}) {
    EXPECT_THAT(
        MessageOf<std::domain_error>([&] { LRenderer::Create(type, RectT<int32_t>{}, nullptr); }),
        StartsWith("Domain Error : ZQ::LRenderer::Create : "));
  }
  RCPtr<LRenderer> twoD = LRenderer::Create(kRenderer2D, RectT<int32_t>{}, nullptr);
  ASSERT_TRUE(twoD);
  EXPECT_EQ(twoD->GetRendererType(), 1);
  RCPtr<LRenderer> gl = LRenderer::Create(kRendererOpenGL, RectT<int32_t>{}, nullptr);
  ASSERT_TRUE(gl);
  EXPECT_EQ(gl->GetRendererType(), 0);
}

// Unlike the other renderers tested here, this one accepts a null context in RenderStart and an
// unmatched RenderFinish without throwing. Since it never makes a context current, the state
// operations leave the context as it was created.
TEST(PlaceholderRendererTest, AnswersEverythingAndDrawsNothing) {
  RCPtr<LRenderer> renderer = LRenderer::Create(kRendererPlaceholder, RectT<int32_t>{}, nullptr);
  RCPtr<LRenderContextInfo> context;
  EXPECT_EQ(renderer->InitRenderContextInfo(RectT<int32_t>{0, 0, 20, 10}, nullptr, false, context),
            S_OK);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->GetViewport(), (RectT<int32_t>{0, 0, 20, 10}));
  // Starting from -1 shows that the zeros below are really written by the call.
  int32_t width = -1, height = -1;
  context->GetMaxViewportSize(&width, &height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);

  EXPECT_EQ(renderer->RenderStart(nullptr), S_OK);
  EXPECT_EQ(renderer->RenderFinish(context), S_OK);  // never started
  EXPECT_EQ(renderer->RenderStart(context), S_OK);
  EXPECT_EQ(renderer->GetCurrentContext(), nullptr);  // nothing is opened
  // The state operations find no context and do nothing.
  renderer->PushState();
  renderer->PushOffset(PointT<double>{1, 1});
  renderer->PushClip(RectT<double>{1, 1, 2, 2}, RectT<double>{0, 0, 2, 2}, LStencil::Create(2, 2),
                     true);
  renderer->PopState();
  renderer->SetStencil(LStencil::Create(1, 1));
  renderer->SetViewport(RectT<int32_t>{0, 0, 1, 1});
  EXPECT_TRUE(context->GetSavedStates().empty());
  EXPECT_EQ(context->GetViewport(), (RectT<int32_t>{0, 0, 20, 10}));

  renderer->DrawBitmap(nullptr, RectT<int32_t>{0, 0, 1, 1}, 99);  // no throw
  EXPECT_EQ(renderer->DrawRenderContext(context, PointT<int32_t>{}, RectT<int32_t>{}), E_NOTIMPL);
  EXPECT_EQ(renderer->CopyRenderContext(context, PointT<int32_t>{}), E_NOTIMPL);

  // Three different starting values show that GetFontMetrics reports success yet leaves its
  // outputs untouched, so a caller must set them beforehand.
  int32_t lineHeight = 7, ascent = 8, descent = 9;
  EXPECT_EQ(renderer->GetFontMetrics(AnyFont(), &lineHeight, &ascent, &descent), S_OK);
  EXPECT_EQ(lineHeight, 7);
  EXPECT_EQ(ascent, 8);
  EXPECT_EQ(descent, 9);
  RectT<float> box{1, 2, 3, 4};
  EXPECT_EQ(renderer->MeasureText(box, u"abc", AnyFont(), 0, 3), (RectT<float>{}));
  std::vector<RectT<float>> runs;
  // The runs are still counted and each gets a rectangle, though an empty one, so the result keeps
  // one entry per start.
  EXPECT_EQ(renderer->MeasureTextRuns(u"abcd", AnyFont(), {0, 2}, runs), 2);
  EXPECT_THAT(runs, ElementsAre(RectT<float>{}, RectT<float>{}));
}

}  // namespace
}  // namespace ZQ
