// The graph: points dressed by the template keep their own placement, lines between
// consecutive points shifted by each graph's own template anchor, the point-moved notification
// for any child, the template replaced by AddChild, the coordinate clamp, and the setters of the
// lines and the client rectangle.
#include "tests/support/zq/RecordingRenderer.h"
#include "tests/zq/control/InputTestFixture.h"
#include "zq/controls/Graph.h"

namespace ZQ::test {
namespace {

class MoveCounter : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override {
    senders.push_back(dynamic_cast<const LControl*>(n->GetParameter().Get()));
    return NH_FORWARD_TO_BASE;
  }
  std::vector<const LControl*> senders;
};

class GraphTest : public InputTest {
 protected:
  GraphTest() { app.factory.Register(WideString(u"Framework.Graph"), &CreateControlOf<LGraph>); }
  // A graph at (x, 0) of 200 x 200 whose template has the anchors and absolute size given.
  RCPtr<LGraph> MakeGraph(const RCPtr<LControlDescriptor>& root, const char16_t* name, double x,
                          float anchor, double w, double h) {
    const RCPtr<LControlDescriptor> graph = SkinBuilder::Control(u"Framework.Graph", name, [&](LLayoutDescriptor& l) {
      l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, x};
      l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, 200};
      l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 200};
    });
    SkinBuilder::AddChild(graph, Box(u"pointTemplate", 0, 0, w, h, [&](LLayoutDescriptor& l) {
      l.positionX.anchor = anchor;
      l.positionY.anchor = anchor;
    }));
    Add(root, graph);
    return {};
  }
  RCPtr<LGraph> Graph(const char16_t* name) {
    std::vector<ControlRCPtr> found;
    window->GetRootControl()->FindDescendants(WideString(name), found);
    return RCPtr<LGraph>::Downcast(found.front());
  }
  // One graph "a" at the window's origin whose template has no anchor offset.
  RCPtr<LGraph> OneGraph() {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 500, 300);
    MakeGraph(root, u"a", 0, 0.0f, 10, 6);
    Build(root);
    window->ProcessLayouts();
    return Graph(u"a");
  }
  ControlRCPtr Point(const RCPtr<LGraph>& graph, const char16_t* name, double x, double y) {
    const ControlRCPtr p = app.factory.CreateControl(Box(name, x, y, 4, 4), {});
    EXPECT_EQ(graph->AddChild(p, {}), 0);
    window->ProcessLayouts();
    p->UpdateLayout();
    return p;
  }
  RecordingRenderer renderer;
};

TEST_F(GraphTest, EachGraphShiftsItsLinesByItsOwnTemplatesAnchor) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 500, 300);
  MakeGraph(root, u"a", 0, 0.5f, 10, 6);
  MakeGraph(root, u"b", 250, 0.0f, 8, 8);
  Build(root);
  window->ProcessLayouts();
  const RCPtr<LGraph> a = Graph(u"a"), b = Graph(u"b");
  EXPECT_TRUE(a->GetChild(WideString(u"pointTemplate")).IsNull());  // taken out at Initialize
  Point(a, u"p0", 10, 20);
  a->DrawOverlay(renderer);
  EXPECT_TRUE(renderer.Take().empty());  // one point: nothing
  Point(a, u"p1", 30, 40);
  Point(a, u"p2", 50, 10);
  Point(b, u"q0", 0, 0);
  Point(b, u"q1", 100, 0);
  EXPECT_EQ(a->GetPoints().size(), 3u);
  a->DrawOverlay(renderer);
  b->DrawOverlay(renderer);
  // b is drawn after a: its lines use its own (zero) offset, not the one a's drawing found.
  EXPECT_EQ(renderer.Take(),
            (std::vector<std::string>{"DrawLine(15,23,35,43,FF000000,1)", "DrawLine(35,43,55,13,FF000000,1)",
                                      "DrawLine(0,0,100,0,FF000000,1)"}));
  // A far point is clamped to 2^23.
  Point(b, u"q2", 1.0e7, 0);
  b->DrawOverlay(renderer);
  EXPECT_EQ(renderer.Take().back(), "DrawLine(100,0,8388608,0,FF000000,1)");
  // A point that leaves the graph leaves the lines.
  b->GetChild(WideString(u"q2"))->Close();
  EXPECT_EQ(b->GetPoints().size(), 2u);
}

TEST_F(GraphTest, MovesAreAnnouncedAndTheTemplateCanBeReplaced) {
  const RCPtr<LGraph> a = OneGraph();
  const ControlRCPtr p = Point(a, u"p0", 10, 20);
  RCPtr<MoveCounter> counter(new MoveCounter());
  counter->RegisterForNotification(NotificationDistributorRCPtr(a.Get()), NID_GRAPH_POINT_MOVED);
  p->SetBounds(PointD{40, 40}, PointD{4, 4});
  EXPECT_EQ(counter->senders, (std::vector<const LControl*>{p.Get()}));
  EXPECT_EQ(a->AddChild({}, SkinBuilder::Control(kRecordingClass, u"pointtemplate")), E_FAIL);
  const RCPtr<LControlDescriptor> replacement = SkinBuilder::Control(kRecordingClass, u"pointTemplate");
  EXPECT_EQ(a->AddChild({}, replacement), 0);
  EXPECT_EQ(a->GetPointDescriptor().Get(), replacement.Get());
  counter->UnregisterFromAllNotifications();
}

// The lines are drawn as the setters last left them, and a change repaints the whole graph
// (an unchanged value repaints nothing); the client rectangle answers GetClientSize while it
// has an area.
TEST_F(GraphTest, TheLinesFollowTheirSettersAndAChangeRepaintsTheGraph) {
  const RCPtr<LGraph> a = OneGraph();
  Point(a, u"p0", 10, 20);
  Point(a, u"p1", 30, 40);
  // The graph's 200 x 200 at the window's origin, with the pixel its edges may touch.
  const RectL whole{0, 0, 201, 201};
  struct Step {
    const char* name;
    std::function<void()> change;
    bool repaints;
    std::vector<std::string> drawn;
  };
  const Step steps[] = {
      {"colour", [&] { a->SetLineColour(ColorF(0xFF3366CCu)); }, true, {"DrawLine(10,20,30,40,FF3366CC,1)"}},
      {"same colour", [&] { a->SetLineColour(ColorF(0xFF3366CCu)); }, false, {"DrawLine(10,20,30,40,FF3366CC,1)"}},
      {"width", [&] { a->SetLineWidth(2.5f); }, true, {"DrawLine(10,20,30,40,FF3366CC,2.5)"}},
      {"no lines", [&] { a->SetDrawLines(false); }, true, {}},
      {"lines again", [&] { a->SetDrawLines(true); }, true, {"DrawLine(10,20,30,40,FF3366CC,2.5)"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    window->invalidated.clear();
    step.change();
    EXPECT_EQ(window->invalidated, step.repaints ? std::vector<RectL>{whole} : std::vector<RectL>{});
    a->DrawOverlay(renderer);
    EXPECT_EQ(renderer.Take(), step.drawn);
  }
  const RectD base = a->GetClientSize();
  a->SetClientRect(RectD{4, 6, 120, 80});
  EXPECT_EQ(a->GetClientSize(), (RectD{4, 6, 120, 80}));
  a->SetClientRect(RectD{4, 6, 120, 0});  // no area: the control's own answer
  EXPECT_EQ(a->GetClientSize(), base);
}

}  // namespace
}  // namespace ZQ::test
