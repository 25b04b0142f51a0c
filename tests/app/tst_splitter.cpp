/*
 * Drags a splitter inside an align panel with mouse events made by hand and checks the bounds that
 * the layout gives the controls afterwards. SplitFixture builds the panel, counts the splitter's
 * callbacks and turns points in the panel into the splitter's own coordinates, which shift while
 * the bar moves. With a panel of 451 by 205, a bar of 6 and a MinSize of 10, a neighbour's width
 * can range from 10 to 435 and its height from 10 to 189. The last test uses the panel without a
 * splitter, to check the order in which it places its children.
 */
#include "AlignLayout.h"
#include "MyExtCtrls.h"

#include <QMouseEvent>
#include <QTest>

#include <memory>

// A panel with a fixed client area and its children in the stored order given.
struct SplitFixture
{
    std::unique_ptr<TAlignPanel> panel = std::make_unique<TAlignPanel>();
    QWidget* sized = nullptr; // the splitter's intended neighbour
    QWidget* rest = nullptr;  // the client-aligned control
    TMySplitter* splitter = nullptr;
    int moved = 0;
    int downs = 0;
    int moves = 0;
    int ups = 0;

    // Stored order: neighbour, splitter, rest; the neighbour gets the given size.
    SplitFixture(TAlign align, int neighbourSize)
    {
        panel->resize(451, 205);
        sized = new QWidget;
        // Both sides get the size since the alignment decides which one counts: the width for Left
        // and Right, the height for Top and Bottom. The layout stretches the other one.
        sized->resize(neighbourSize, neighbourSize);
        panel->InsertControl(sized, align);
        // Created between the two inserts, as the stored order decides where the bar ends up. With
        // the bar first, as in SplitterAtLeftEdge, it would stand at the panel's edge and have
        // nothing to resize.
        splitter = new TMySplitter(panel.get(), align);
        panel->SetControlBounds(splitter, QRect(0, 0, 6, 6));
        rest = new QWidget;
        panel->InsertControl(rest, TAlign::Client);
        Attach();
    }

    explicit SplitFixture(TMySplitter* (*build)(TAlignPanel&, QWidget*&, QWidget*&))
    {
        panel->resize(451, 205);
        splitter = build(*panel, sized, rest);
        Attach();
    }

    void Attach()
    {
        splitter->MinSize = 10;
        splitter->ResizeWhileDrag = true;
        // The handlers capture this, so the fixture has to stay where it was built; after a move
        // they would go on counting in the old object.
        splitter->OnMoved = [this](QObject*) { ++moved; };
        splitter->OnMouseDown = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            ++downs;
        };
        splitter->OnMouseMove = [this](QObject*, Qt::KeyboardModifiers, int, int) { ++moves; };
        splitter->OnMouseUp = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            ++ups;
        };
    }

    // Mouse events at a point given in the panel's coordinates; the splitter gets them in its
    // own client coordinates as it stands at that moment.
    void Send(QEvent::Type type, QPoint inPanel, Qt::MouseButton button, Qt::MouseButtons held)
    {
        // Worked out anew for each event: with the bar at x 232 the panel point 235 is local 3,
        // and after the bar has moved to 252 local 3 is the panel point 255.
        const QPointF local = inPanel - splitter->pos();
        const QPointF global = panel->mapToGlobal(QPointF(inPanel));
        QMouseEvent event(type, local, local, global, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(splitter, &event);
    }
    void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton)
    {
        Send(QEvent::MouseButtonPress, p, b, b);
    }
    void Move(QPoint p, Qt::MouseButtons held = Qt::LeftButton)
    {
        Send(QEvent::MouseMove, p, Qt::NoButton, held);
    }
    void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton)
    {
        Send(QEvent::MouseButtonRelease, p, b, Qt::NoButton);
    }
    // A left-button drag in steps from one panel point to another.
    void Drag(QPoint from, QPoint to)
    {
        Press(from);
        // The last step, i = 4, lands exactly on the end point whatever the rounding of the steps
        // before it. Tests that drag once and count the moves expect four for this reason.
        for (int i = 1; i <= 4; ++i)
            Move(from + (to - from) * i / 4);
        Release(to);
    }
    QPoint Centre() const { return splitter->geometry().center(); }
};

class TestSplitter : public QObject
{
    Q_OBJECT
private slots:
    void dragResizesNeighbourAndClamps_data();
    void dragResizesNeighbourAndClamps();
    void dragEndingWhereItBeganFiresMovedOnce();
    void noNeighbourChangesNothing_data();
    void noNeighbourChangesNothing();
    void farEdgeStaysForRightAndBottom_data();
    void farEdgeStaysForRightAndBottom();
    void rightButtonAppliesAgainstEarlierGrab();
    void withoutResizeWhileDragSizeChangesAtRelease();
    void topAlignedSplitterResizesHeight();
    void alignLayerPlacesInStoredOrder();
};

void TestSplitter::dragResizesNeighbourAndClamps_data()
{
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("width");
    QTest::addRow("a little right") << 40 << 272;
    QTest::addRow("a little left") << -100 << 132;
    // The start width is 232, so -222 gives the lower limit 10. 203 gives the upper limit 435,
    // which is 451 less the bar's 6 and the MinSize of 10 kept for the client-aligned pane.
    QTest::addRow("to the lower bound exactly") << -222 << 10;
    QTest::addRow("past the left end") << -600 << 10;
    QTest::addRow("to the upper bound exactly") << 203 << 435;
    QTest::addRow("past the right end") << 900 << 435;
}

void TestSplitter::dragResizesNeighbourAndClamps()
{
    QFETCH(int, dx);
    QFETCH(int, width);
    SplitFixture f(TAlign::Left, 232);
    QCOMPARE(f.splitter->x(), 232);
    const QPoint start = f.Centre();
    f.Drag(start, start + QPoint(dx, 0));
    QCOMPARE(f.sized->width(), width);
    QCOMPARE(f.splitter->x(), width);
    QCOMPARE(f.rest->x(), width + 6);
    QCOMPARE(f.rest->width(), 451 - width - 6);
    QVERIFY2(f.rest->width() >= 10, "the client-aligned pane keeps at least MinSize");
    QCOMPARE(f.splitter->MaxSize(), 435);
    QCOMPARE(f.moved, 1);
    QCOMPARE(f.downs, 1);
    QCOMPARE(f.ups, 1);
    QCOMPARE(f.moves, 4);
}

void TestSplitter::dragEndingWhereItBeganFiresMovedOnce()
{
    SplitFixture f(TAlign::Left, 232);
    const QPoint start = f.Centre();
    f.Press(start);
    f.Move(start + QPoint(60, 0));
    QCOMPARE(f.sized->width(), 292);
    f.Move(start);
    f.Release(start);
    QCOMPARE(f.sized->width(), 232);
    // The width goes 232, 292, 232. Comparing the widths at press and release would find no
    // change, but the drag still has to be reported.
    QCOMPARE(f.moved, 1);
}

// Builds: splitter aligned left as the first child, at the parent's left edge.
static TMySplitter* SplitterAtLeftEdge(TAlignPanel& panel, QWidget*& sized, QWidget*& rest)
{
    auto* s = new TMySplitter(&panel, TAlign::Left);
    panel.SetControlWidth(s, 6);
    sized = new QWidget;
    sized->resize(200, 10);
    // Placed after the bar in the stored order, so it stands to the right of it, at x 6. That
    // leaves a left-aligned bar with no neighbour on its left.
    panel.InsertControl(sized, TAlign::Left);
    rest = new QWidget;
    panel.InsertControl(rest, TAlign::Client);
    return s;
}

// Builds: a splitter with no alignment standing right of a left-aligned pane.
static TMySplitter* SplitterUnaligned(TAlignPanel& panel, QWidget*& sized, QWidget*& rest)
{
    sized = new QWidget;
    sized->resize(200, 10);
    panel.InsertControl(sized, TAlign::Left);
    auto* s = new TMySplitter(&panel, TAlign::None);
    // The layout leaves an unaligned control where it is, so the bar is put by hand against the
    // pane's right edge at x 200. Touching a pane is not enough to make it the neighbour.
    panel.SetControlBounds(s, QRect(200, 0, 6, 205));
    rest = new QWidget;
    panel.InsertControl(rest, TAlign::Right);
    panel.SetControlWidth(rest, 100);
    return s;
}

void TestSplitter::noNeighbourChangesNothing_data()
{
    QTest::addColumn<bool>("atLeftEdge");
    QTest::addRow("left-aligned at the parent's edge") << true;
    QTest::addRow("alignment none") << false;
}

void TestSplitter::noNeighbourChangesNothing()
{
    QFETCH(bool, atLeftEdge);
    SplitFixture f(atLeftEdge ? SplitterAtLeftEdge : SplitterUnaligned);
    const QRect splitterBefore = f.splitter->geometry();
    const QRect sizedBefore = f.sized->geometry();
    const QRect restBefore = f.rest->geometry();
    const QPoint start = f.Centre();
    f.Drag(start, start + QPoint(50, 0));
    QCOMPARE(f.splitter->SizedControl(), nullptr);
    QCOMPARE(f.splitter->geometry(), splitterBefore);
    QCOMPARE(f.sized->geometry(), sizedBefore);
    QCOMPARE(f.rest->geometry(), restBefore);
    QCOMPARE(f.moved, 0);
    QCOMPARE(f.downs, 1);
    QCOMPARE(f.moves, 4);
    QCOMPARE(f.ups, 1);
}

void TestSplitter::farEdgeStaysForRightAndBottom_data()
{
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("size");
    // The signs are reversed against a left-aligned bar: moving 40 to the left makes the right
    // pane 150 + 40 = 190 wide, and 30 upwards makes the bottom pane 80 + 30 = 110 high.
    QTest::addRow("right, towards the left") << int(TAlign::Right) << -40 << 190;
    QTest::addRow("right, towards the right") << int(TAlign::Right) << 60 << 90;
    QTest::addRow("right, past the left end") << int(TAlign::Right) << -700 << 435;
    QTest::addRow("right, past the right end") << int(TAlign::Right) << 700 << 10;
    QTest::addRow("bottom, upwards") << int(TAlign::Bottom) << -30 << 110;
    QTest::addRow("bottom, downwards") << int(TAlign::Bottom) << 50 << 30;
    QTest::addRow("bottom, past the top") << int(TAlign::Bottom) << -500 << 189;
    QTest::addRow("bottom, past the bottom") << int(TAlign::Bottom) << 500 << 10;
}

void TestSplitter::farEdgeStaysForRightAndBottom()
{
    QFETCH(int, align);
    QFETCH(int, delta);
    QFETCH(int, size);
    const auto a = static_cast<TAlign>(align);
    const bool horizontal = a == TAlign::Right;
    SplitFixture f(a, horizontal ? 150 : 80);
    const QPoint start = f.Centre();
    f.Drag(start, start + (horizontal ? QPoint(delta, 0) : QPoint(0, delta)));
    if (horizontal) {
        QCOMPARE(f.sized->width(), size);
        // The pane's far edge must stay on the panel's edge, so its x has to move as its width
        // changes.
        QCOMPARE(f.sized->x() + f.sized->width(), 451);
        QCOMPARE(f.splitter->x() + 6, f.sized->x());
        QCOMPARE(f.rest->width(), 451 - size - 6);
    } else {
        QCOMPARE(f.sized->height(), size);
        QCOMPARE(f.sized->y() + f.sized->height(), 205);
        QCOMPARE(f.splitter->y() + 6, f.sized->y());
        QCOMPARE(f.rest->height(), 205 - size - 6);
    }
    QCOMPARE(f.moved, 1);
}

void TestSplitter::rightButtonAppliesAgainstEarlierGrab()
{
    SplitFixture f(TAlign::Left, 232);
    const int y = 100;
    // A completed left drag grabs the bar 3 pixels from its left edge.
    f.Drag(QPoint(235, y), QPoint(255, y));
    QCOMPARE(f.sized->width(), 252);
    QCOMPARE(f.splitter->GrabPoint(), QPoint(3, y));
    QCOMPARE(f.moved, 1);

    // Right button over the bar's left edge, held while moving far: no capture, no change.
    f.Press(QPoint(252, y), Qt::RightButton);
    QCOMPARE(f.sized->width(), 252);
    QVERIFY(!f.splitter->HasCapture());
    f.Move(QPoint(400, y), Qt::RightButton);
    QCOMPARE(f.sized->width(), 252);
    // Its release 5 pixels into the bar applies 5 - 3 against the left press's grab point.
    f.Release(QPoint(257, y), Qt::RightButton);
    // 252 + 5 - 3 = 254. If the right press had replaced the grab point with its own local x of 0,
    // the result would be 257.
    QCOMPARE(f.sized->width(), 254);
    QCOMPARE(f.moved, 2);
    QCOMPARE(f.downs, 2);
    QCOMPARE(f.ups, 2);
}

void TestSplitter::withoutResizeWhileDragSizeChangesAtRelease()
{
    SplitFixture f(TAlign::Left, 232);
    f.splitter->ResizeWhileDrag = false;
    const QPoint start = f.Centre();
    f.Press(start);
    f.Move(start + QPoint(30, 0));
    f.Move(start + QPoint(50, 0));
    // No size changes until the release, which applies the whole 50 pixels: 232 + 50 = 282.
    QCOMPARE(f.sized->width(), 232);
    f.Release(start + QPoint(50, 0));
    QCOMPARE(f.sized->width(), 282);
    QCOMPARE(f.moved, 1);
}

void TestSplitter::topAlignedSplitterResizesHeight()
{
    SplitFixture f(TAlign::Top, 100);
    QCOMPARE(f.splitter->geometry(), QRect(0, 100, 451, 6));
    QCOMPARE(f.splitter->cursor().shape(), Qt::SplitVCursor);
    const QPoint start = f.Centre();
    f.Drag(start, start + QPoint(0, 40));
    QCOMPARE(f.sized->height(), 140);
    QCOMPARE(f.splitter->y(), 140);
    QCOMPARE(f.rest->geometry(), QRect(0, 146, 451, 205 - 146));
    // Centre is asked again since the bar now stands at y 140. 140 + 400 goes past the limit, so
    // the height stops at 205 - 6 - 10 = 189.
    f.Drag(f.Centre(), f.Centre() + QPoint(0, 400));
    QCOMPARE(f.sized->height(), 189);
    QCOMPARE(f.moved, 2);
}

void TestSplitter::alignLayerPlacesInStoredOrder()
{
    TAlignPanel panel;
    panel.resize(300, 200);
    const auto add = [&panel](TAlign align, QSize size) {
        auto* w = new QWidget;
        w->resize(size);
        panel.InsertControl(w, align);
        return w;
    };
    // The client control is inserted first and still gets what is left after the others. Top and
    // bottom take the full width before left and right get the height between them: left1 starts
    // at y 20 though top was inserted after it.
    QWidget* client = add(TAlign::Client, {1, 1});
    QWidget* left1 = add(TAlign::Left, {40, 1});
    QWidget* top = add(TAlign::Top, {1, 20});
    QWidget* left2 = add(TAlign::Left, {30, 1});
    QWidget* right = add(TAlign::Right, {50, 1});
    QWidget* bottom = add(TAlign::Bottom, {1, 10});
    QWidget* loose = add(TAlign::None, {25, 25});
    panel.SetControlBounds(loose, QRect(100, 100, 25, 25));

    QCOMPARE(top->geometry(), QRect(0, 0, 300, 20));
    QCOMPARE(bottom->geometry(), QRect(0, 190, 300, 10));
    QCOMPARE(left1->geometry(), QRect(0, 20, 40, 170));
    QCOMPARE(left2->geometry(), QRect(40, 20, 30, 170));
    QCOMPARE(right->geometry(), QRect(250, 20, 50, 170));
    QCOMPARE(client->geometry(), QRect(70, 20, 180, 170));
    QCOMPARE(loose->geometry(), QRect(100, 100, 25, 25));

    // A suspended alignment catches up when it resumes, also after nested suspensions.
    {
        // Two suspensions overlap. The new width of left1 moves its neighbour after both have
        // ended, so left2 stays at x 40 inside the block.
        const TAlignSuspender outer(panel);
        const TAlignSuspender inner(panel);
        panel.SetControlWidth(left1, 60);
        QCOMPARE(left2->x(), 40);
    }
    QCOMPARE(left2->x(), 60);
    QCOMPARE(client->geometry(), QRect(90, 20, 160, 170));

    // Too small for its fixed controls: nothing gets a negative size.
    panel.resize(50, 20);
    // A hidden panel gets its resize event when it is shown, so the layout is asked for here. The
    // left and right controls need 60 + 30 + 50 = 140 of 50 pixels, top and bottom 30 of 20.
    panel.Realign();
    QCOMPARE(client->width(), 0);
    QCOMPARE(client->height(), 0);
    QCOMPARE(left1->height(), 0);

    // A destroyed control drops out of the stored order.
    delete left2;
    QCOMPARE(panel.Controls().size(), std::size_t(6));
}

QTEST_MAIN(TestSplitter)
#include "tst_splitter.moc"
