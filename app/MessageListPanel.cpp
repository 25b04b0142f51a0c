#include "MessageListPanel.h"

#include "FormWorkbench.h"
#include "HexText.h"
#include "IncomingPane.h"
#include "PaneFont.h"
#include "PortLinks.h"
#include "RegIniFile.h"
#include "Sending.h"
#include "SysExFile.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// The wait after an edit before the list reads the pane again: typing stays smooth and a
// dump arriving in slices is read a few times a second, not once per slice.
constexpr int RefreshDelayMs = 300;
// More highlighted messages than this would make every repaint of the pane slow; the first
// ones show where the selection is.
constexpr int MaxHighlights = 2000;
constexpr int FirstWidth = 480;
// A stored width outside these is a hand edit; the list then opens at its first width.
constexpr int LeastWidth = 120;
constexpr int MostWidth = 4000;

// The columns that hold numbers and bytes read in columns like the panes do.
class TPaneFontDelegate final : public QStyledItemDelegate
{
public:
    explicit TPaneFontDelegate(QObject* parent) : QStyledItemDelegate(parent), font_(PaneFont()) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->font = font_;
    }

private:
    QFont font_;
};

// Lines handed to Send and Save As.
class TLineList final : public TPaneLines
{
public:
    explicit TLineList(QStringList lines) : lines_(std::move(lines)) {}

    [[nodiscard]] int LineCount() const override { return static_cast<int>(lines_.size()); }
    [[nodiscard]] QString Line(int index) const override { return lines_.at(index); }
    void AppendLine(const std::string& line) override
    {
        lines_.append(QString::fromStdString(line));
    }
    void BeginUpdate() override {}
    void EndUpdate(bool) noexcept override {}

private:
    QStringList lines_;
};

QString HexLine(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QString line;
    line.reserve(static_cast<qsizetype>(bytes.size()) * 3);
    for (const std::uint8_t b : bytes) {
        line += QLatin1Char(digits[b >> 4]);
        line += QLatin1Char(digits[b & 0x0F]);
        line += QLatin1Char(' ');
    }
    return line;
}

// The outgoing pane: its document's blocks, extra selections for the marks.
class TEditListed final : public TListedPane
{
public:
    explicit TEditListed(QPlainTextEdit& pane) : pane_(pane), lines_(pane) {}

    [[nodiscard]] QWidget& Widget() const override { return pane_; }
    [[nodiscard]] const TPaneLines& Lines() const override { return lines_; }
    void SetMarks(const std::vector<TSpan>& spans) override
    {
        QList<QTextEdit::ExtraSelection> marks;
        QTextCharFormat format;
        format.setBackground(QColor(255, 236, 150));
        for (const auto& [from, to] : spans) {
            QTextEdit::ExtraSelection mark;
            mark.format = format;
            mark.cursor = QTextCursor(pane_.document());
            mark.cursor.setPosition(Position(from));
            mark.cursor.setPosition(Position(to), QTextCursor::KeepAnchor);
            marks.append(mark);
        }
        pane_.setExtraSelections(marks);
    }
    [[nodiscard]] bool HasMarks() const override { return !pane_.extraSelections().isEmpty(); }
    void ShowPlace(const TTextPlace& place) override
    {
        QTextCursor cursor(pane_.document());
        cursor.setPosition(Position(place));
        pane_.setTextCursor(cursor);
        pane_.ensureCursorVisible();
        pane_.setFocus();
    }
    void ReplacePairs(const std::vector<TTextPlace>& places,
                      const std::vector<std::uint8_t>& values) override
    {
        // One edit for the undo stack.
        QTextCursor cursor(pane_.document());
        cursor.beginEditBlock();
        for (std::size_t i = 0; i < places.size(); ++i) {
            // Same length text in place of the pair: positions of later pairs do not move.
            const int position = Position(places[i]);
            cursor.setPosition(position);
            cursor.setPosition(position + 2, QTextCursor::KeepAnchor);
            cursor.insertText(HexLine(std::span(&values[i], 1)).left(2));
        }
        cursor.endEditBlock();
    }
    [[nodiscard]] QMenu* StandardContextMenu(const QPoint& at) override
    {
        return pane_.createStandardContextMenu(at);
    }
    void WhenChanged(QObject* context, std::function<void()> changed) override
    {
        QObject::connect(pane_.document(), &QTextDocument::contentsChanged, context,
                         std::move(changed));
    }

private:
    [[nodiscard]] int Position(const TTextPlace& place) const
    {
        const QTextBlock block = pane_.document()->findBlockByNumber(place.Line);
        return block.position() + std::min(place.Column, block.length() - 1);
    }

    QPlainTextEdit& pane_;
    TPlainTextPane lines_;
};

// The incoming pane: the store's lines, marks drawn by the view, a fix written into the bytes.
class TIncomingListed final : public TListedPane
{
public:
    explicit TIncomingListed(TIncomingPane& pane) : pane_(pane) {}

    [[nodiscard]] QWidget& Widget() const override { return pane_; }
    [[nodiscard]] const TPaneLines& Lines() const override { return pane_.Lines(); }
    void SetMarks(const std::vector<TSpan>& spans) override
    {
        std::vector<std::pair<TPanePos, TPanePos>> marks;
        marks.reserve(spans.size());
        for (const auto& [from, to] : spans)
            marks.push_back({{from.Line, from.Column}, {to.Line, to.Column}});
        pane_.SetMarks(std::move(marks));
    }
    [[nodiscard]] bool HasMarks() const override { return !pane_.Marks().empty(); }
    void ShowPlace(const TTextPlace& place) override
    {
        pane_.SetCursorPos({place.Line, place.Column});
        pane_.setFocus();
    }
    void ReplacePairs(const std::vector<TTextPlace>& places,
                      const std::vector<std::uint8_t>& values) override
    {
        for (std::size_t i = 0; i < places.size(); ++i)
            pane_.Bytes().SetByte(places[i].Line, places[i].Column / 3, values[i]);
        pane_.BytesEdited();
    }
    [[nodiscard]] QMenu* StandardContextMenu(const QPoint& at) override
    {
        return pane_.createStandardContextMenu(at);
    }
    void WhenChanged(QObject* context, std::function<void()> changed) override
    {
        QObject::connect(&pane_, &TIncomingPane::contentsChanged, context, std::move(changed));
    }

private:
    TIncomingPane& pane_;
};

} // namespace

std::unique_ptr<TListedPane> ListedPane(QPlainTextEdit& pane)
{
    return std::make_unique<TEditListed>(pane);
}

std::unique_ptr<TListedPane> ListedPane(TIncomingPane& pane)
{
    return std::make_unique<TIncomingListed>(pane);
}

TMessageListPanel::TMessageListPanel(std::unique_ptr<TListedPane> pane, QWidget* parent)
    : QWidget(parent), Model(new TMessageListModel(this)), View(new QTableView(this)),
      Summary(new QLabel(this)), pane_(std::move(pane)), lines_(pane_->Lines()),
      refresh_(new QTimer(this))
{
    View->setModel(Model);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setSelectionMode(QAbstractItemView::ExtendedSelection);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    View->verticalHeader()->setVisible(false);
    // Fixed row heights let the view place 64,000 rows without measuring each one.
    View->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    View->verticalHeader()->setDefaultSectionSize(View->fontMetrics().height() + 4);
    View->horizontalHeader()->setStretchLastSection(true);
    // Widths for the usual contents; measuring them would walk the rows of a large dump.
    static constexpr int widths[] = {44, 64, 52, 150, 240, 110};
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column)
        View->setColumnWidth(column, widths[column]);
    View->setWordWrap(false);
    View->setAlternatingRowColors(true);
    auto* bytes = new TPaneFontDelegate(View);
    for (const int column : {TMessageListModel::ColumnIndex, TMessageListModel::ColumnOffset,
                             TMessageListModel::ColumnLength, TMessageListModel::ColumnChecksum})
        View->setItemDelegateForColumn(column, bytes);

    Summary->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(View);
    layout->addWidget(Summary);

    refresh_->setSingleShot(true);
    refresh_->setInterval(RefreshDelayMs);
    connect(refresh_, &QTimer::timeout, this, [this] { Refresh(); });
    pane_->WhenChanged(this, [this] { PaneChanged(); });
    connect(View->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Highlight(); });
    connect(View, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { JumpTo(index.row()); });
}

TMessageListPanel::~TMessageListPanel() = default;

void TMessageListPanel::PaneChanged()
{
    stale_ = true;
    // A running timer is left to run: a pane that changes all the time is still read.
    if (isVisible() && !refresh_->isActive() && !editing_)
        refresh_->start();
}

void TMessageListPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (stale_)
        Refresh();
}

void TMessageListPanel::Refresh()
{
    refresh_->stop();
    QElapsedTimer took;
    took.start();
    const std::vector<int> selected = SelectedRows();
    auto scan = std::make_shared<TPaneScan>(PaneScan(lines_));
    Summary->setText(QString::fromStdString(ScanSummary(scan->Bytes.size(), scan->Messages)));
    Model->SetScan(std::move(scan));
    stale_ = false;
    // The same rows stay selected, so a fix or a small edit does not lose the user's place.
    QItemSelection keep;
    for (const int row : selected)
        if (row < Model->rowCount())
            keep.select(Model->index(row, 0),
                        Model->index(row, TMessageListModel::ColumnCount - 1));
    View->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
    Highlight();
    // A pane that keeps changing (a large dump arriving) is read at most a quarter of the
    // time, so the window stays responsive however long one reading takes.
    refresh_->setInterval(std::max(RefreshDelayMs, static_cast<int>(3 * took.elapsed())));
}

std::vector<int> TMessageListPanel::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : View->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QStringList TMessageListPanel::SelectedLines() const
{
    const TPaneScan& scan = Model->Scan();
    QStringList lines;
    for (const int row : SelectedRows()) {
        const TScannedMessage& m = scan.Messages[static_cast<std::size_t>(row)];
        const auto bytes = std::span(scan.Bytes).subspan(m.Offset, m.Length);
        if (m.IsSysEx()) {
            lines << HexLine(bytes);
            continue;
        }
        // The bytes between System Exclusive messages are short messages: each status byte
        // starts a line of its own, so each goes out as the short message it is.
        std::size_t start = 0;
        for (std::size_t i = 1; i <= bytes.size(); ++i)
            if (i == bytes.size() || (bytes[i] & 0x80)) {
                lines << HexLine(bytes.subspan(start, i - start));
                start = i;
            }
    }
    return lines;
}

QString TMessageListPanel::SelectedGridFault() const
{
    const TPaneScan& scan = Model->Scan();
    for (const int row : SelectedRows()) {
        const TScannedMessage& m = scan.Messages[static_cast<std::size_t>(row)];
        if (!(m.Problems & ProblemOffGrid))
            continue;
        const int last = scan.LineOf(m.Offset + m.Length - 1);
        for (int line = scan.LineOf(m.Offset); line <= last; ++line) {
            const QString text = lines_.Line(line);
            if (const auto fault = FindGridFault(QStringView(text)))
                return QString::fromStdString(
                    GridFaultText(static_cast<std::uint64_t>(line) + 1, *fault));
        }
    }
    return {};
}

int TMessageListPanel::FixSelected()
{
    // Places from an older reading would land on other characters.
    if (stale_)
        Refresh();
    const auto scan = Model->Shared();
    std::vector<TTextPlace> places;
    for (const int row : SelectedRows()) {
        const TScannedMessage& m = scan->Messages[static_cast<std::size_t>(row)];
        if (m.Checksum == TChecksumState::Bad)
            places.push_back(PlaceOfByte(*scan, lines_, m.ChecksumOffset));
    }
    if (places.empty())
        return 0;
    std::vector<std::uint8_t> expected;
    for (const int row : SelectedRows()) {
        const TScannedMessage& m = scan->Messages[static_cast<std::size_t>(row)];
        if (m.Checksum == TChecksumState::Bad)
            expected.push_back(m.Expected);
    }
    // The list reads the pane once afterwards.
    editing_ = true;
    pane_->ReplacePairs(places, expected);
    editing_ = false;
    Refresh();
    return static_cast<int>(places.size());
}

void TMessageListPanel::JumpTo(int row)
{
    const TPaneScan& scan = Model->Scan();
    if (row < 0 || static_cast<std::size_t>(row) >= scan.Messages.size() || stale_)
        return;
    const TScannedMessage& m = scan.Messages[static_cast<std::size_t>(row)];
    pane_->ShowPlace(PlaceOfByte(scan, lines_, m.Offset));
}

void TMessageListPanel::Highlight()
{
    std::vector<TListedPane::TSpan> marks;
    const TPaneScan& scan = Model->Scan();
    if (!stale_) {
        for (const int row : SelectedRows()) {
            if (marks.size() >= static_cast<std::size_t>(MaxHighlights))
                break;
            const TScannedMessage& m = scan.Messages[static_cast<std::size_t>(row)];
            if (m.Length == 0)
                continue;
            TTextPlace end = PlaceOfByte(scan, lines_, m.Offset + m.Length - 1);
            end.Column += 2;
            marks.emplace_back(PlaceOfByte(scan, lines_, m.Offset), end);
        }
    }
    pane_->SetMarks(marks);
}

TMessageListDock::TMessageListDock(QMainWindow& form, QPlainTextEdit& memo, TIncomingPane& input,
                                   QStatusBar& bar, QLabel& statusPanel)
    : QDockWidget(QStringLiteral("Messages"), &form),
      Outgoing(new TMessageListPanel(ListedPane(memo))),
      Incoming(new TMessageListPanel(ListedPane(input))), Tabs(new QTabWidget(this)),
      status_(bar, statusPanel), form_(form), width_(FirstWidth)
{
    setObjectName(QStringLiteral("MessageListDock"));
    Tabs->addTab(Outgoing, QStringLiteral("Out"));
    Tabs->addTab(Incoming, QStringLiteral("In"));
    Outgoing->View->setAccessibleName(QStringLiteral("Messages of the outgoing pane"));
    Incoming->View->setAccessibleName(QStringLiteral("Messages of the incoming pane"));
    setWidget(Tabs);
    // Closed only through its own command, so that the window can give its width back.
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    form.addDockWidget(Qt::RightDockWidgetArea, this);
    hide();
    form.installEventFilter(this);

    Messages1 = new QMenu(QStringLiteral("&Messages"), this);
    Messages1->setObjectName(QStringLiteral("Messages1"));
    ShowMessages1 = Messages1->addAction(QStringLiteral("Show messages"));
    ShowMessages1->setObjectName(QStringLiteral("ShowMessages1"));
    ShowMessages1->setCheckable(true);
    ShowMessages1->setShortcut(Qt::Key_F6);
    Messages1->addSeparator();
    SendSelected1 = Messages1->addAction(QStringLiteral("Send selected"));
    SendSelected1->setShortcut(Qt::Key_F5);
    SaveSelected1 = Messages1->addAction(QStringLiteral("Save selected as..."));
    CopySelected1 = Messages1->addAction(QStringLiteral("Copy selected"));
    FixChecksums1 = Messages1->addAction(QStringLiteral("Fix checksum"));
    // The window's own shortcuts: they work wherever the focus is in the window.
    form.addAction(ShowMessages1);
    form.addAction(SendSelected1);
    connect(Messages1, &QMenu::aboutToShow, this, [this] { ShowActionsFor(Current()); });
    connect(Messages1, &QMenu::aboutToHide, this, [this] { EnableAllActions(); });
    for (TMessageListPanel* panel : {Outgoing, Incoming}) {
        QWidget* pane = &panel->Pane();
        pane->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(pane, &QWidget::customContextMenuRequested, this,
                [this, pane, panel](const QPoint& at) {
                    std::unique_ptr<QMenu> menu(panel->StandardContextMenu(at));
                    menu->addSeparator();
                    menu->addActions(Messages1->actions());
                    PopUp(*menu, panel, pane->mapToGlobal(at));
                });
    }
    for (TMessageListPanel* panel : {Outgoing, Incoming}) {
        panel->View->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(panel->View, &QWidget::customContextMenuRequested, this,
                [this, panel](const QPoint& at) {
                    QMenu menu;
                    menu.addActions(Messages1->actions());
                    PopUp(menu, panel, panel->View->viewport()->mapToGlobal(at));
                });
    }
    connect(ShowMessages1, &QAction::triggered, this, [this](bool open) {
        if (open)
            Open();
        else
            Close();
    });
    connect(SendSelected1, &QAction::triggered, this, [this] { SendSelected(); });
    connect(SaveSelected1, &QAction::triggered, this, [this] { SaveSelected(); });
    connect(CopySelected1, &QAction::triggered, this, [this] { CopySelected(); });
    connect(FixChecksums1, &QAction::triggered, this, [this] { FixSelected(); });
}

void TMessageListDock::PopUp(QMenu& menu, TMessageListPanel* panel, const QPoint& at)
{
    // The entries act on the list of the pane that was clicked, whichever tab is in front.
    target_ = panel;
    ShowActionsFor(panel);
    menu.exec(at);
    target_ = nullptr;
    EnableAllActions();
}

void TMessageListDock::ShowActionsFor(TMessageListPanel* panel)
{
    ShowMessages1->setChecked(isVisible());
    if (isVisible() && panel->Stale())
        panel->Refresh();
    const std::vector<int> rows = isVisible() ? panel->SelectedRows() : std::vector<int>{};
    const TPaneScan& scan = panel->Model->Scan();
    const bool badChecksum = std::any_of(rows.begin(), rows.end(), [&scan](int row) {
        return scan.Messages[static_cast<std::size_t>(row)].Checksum == TChecksumState::Bad;
    });
    for (QAction* action : {SendSelected1, SaveSelected1, CopySelected1})
        action->setEnabled(!rows.empty());
    FixChecksums1->setEnabled(badChecksum);
}

void TMessageListDock::EnableAllActions()
{
    for (QAction* action : {SendSelected1, SaveSelected1, CopySelected1, FixChecksums1})
        action->setEnabled(true);
}

TMessageListPanel* TMessageListDock::Target() const
{
    return target_ ? target_ : Current();
}

int TMessageListDock::SeparatorWidth() const
{
    return form_.style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, &form_);
}

int TMessageListDock::WantedWidth() const
{
    return std::max(width_, minimumSizeHint().width());
}

void TMessageListDock::Open()
{
    ShowMessages1->setChecked(true);
    if (!isHidden())
        return;
    const QWidget* focus = QApplication::focusWidget();
    for (TMessageListPanel* panel : {Outgoing, Incoming})
        if (focus && (focus == &panel->Pane() || panel->isAncestorOf(focus)))
            Tabs->setCurrentWidget(panel);
    const int wanted = WantedWidth();
    const int grow = wanted + SeparatorWidth();
    // Beside the window where the screen has room for it, moving the window left if it has
    // to; a maximised or full-screen window, or a full screen, gives the list its share.
    const QScreen* screen = form_.screen();
    const QRect free = screen ? screen->availableGeometry() : QRect();
    const QRect frame = form_.frameGeometry();
    grown_ = !form_.isMaximized() && !form_.isFullScreen() && form_.isVisible() &&
             frame.width() + grow <= free.width();
    if (grown_) {
        const int left = std::min(frame.left(), free.right() + 1 - frame.width() - grow);
        movedFrom_ = movedTo_ = frame.topLeft();
        if (left != frame.left()) {
            movedTo_ = QPoint(std::max(free.left(), left), frame.top());
            form_.move(movedTo_);
        }
        form_.resize(form_.width() + grow, form_.height());
        pendingWidth_ = wanted;
    }
    show();
    form_.resizeDocks({this}, {wanted}, Qt::Horizontal);
}

void TMessageListDock::Close()
{
    ShowMessages1->setChecked(false);
    if (isHidden())
        return;
    width_ = width();
    const int giveBack = width() + SeparatorWidth();
    for (TMessageListPanel* panel : {Outgoing, Incoming})
        ClearSelection(*panel);
    hide();
    pendingWidth_ = 0;
    if (grown_ && !form_.isMaximized() && !form_.isFullScreen()) {
        form_.resize(std::max(form_.minimumSizeHint().width(), form_.width() - giveBack),
                     form_.height());
        // Back where it was, unless the user has placed it elsewhere meanwhile.
        if (movedTo_ != movedFrom_ && form_.frameGeometry().topLeft() == movedTo_)
            form_.move(movedFrom_);
    }
    grown_ = false;
    movedFrom_ = movedTo_ = QPoint();
}

void TMessageListDock::ClearSelection(TMessageListPanel& panel)
{
    panel.View->clearSelection();
}

bool TMessageListDock::eventFilter(QObject* watched, QEvent* event)
{
    // The window system applies a new window size later than it was asked for; until then the
    // list had to make do with the old width. Once it is there, the list gets what it asked.
    if (watched == &form_ && event->type() == QEvent::Resize && pendingWidth_ > 0 && isVisible()) {
        const int wanted = pendingWidth_;
        pendingWidth_ = 0;
        form_.resizeDocks({this}, {wanted}, Qt::Horizontal);
    }
    return QDockWidget::eventFilter(watched, event);
}

void TMessageListDock::SaveState(TRegIniFile& store) const
{
    // The list's own state, also in a window that is not on screen (a start without showing it).
    store.WriteBool("MessageList", "Visible", !isHidden());
    store.WriteInteger("MessageList", "Width", isHidden() ? width_ : width());
}

void TMessageListDock::RestoreState(const TRegIniFile& store)
{
    const int width = store.ReadInteger("MessageList", "Width", FirstWidth);
    width_ = width >= LeastWidth && width <= MostWidth ? width : FirstWidth;
    if (!store.ReadBool("MessageList", "Visible", false))
        return;
    // The window's stored width held the open list; it opens inside it.
    ShowMessages1->setChecked(true);
    grown_ = true;
    show();
    form_.resizeDocks({this}, {WantedWidth()}, Qt::Horizontal);
    pendingWidth_ = WantedWidth();
}

QFileDialog* TMessageListDock::SaveSelectedDlg()
{
    // Built at its first use: a file dialog costs the window's start a model of the folder.
    if (!saveSelectedDlg_) {
        saveSelectedDlg_ = new QFileDialog(&form_, QStringLiteral("Save selected messages"));
        saveSelectedDlg_->setObjectName(QStringLiteral("SaveSelectedDlg"));
        saveSelectedDlg_->setAcceptMode(QFileDialog::AcceptSave);
        saveSelectedDlg_->setNameFilters({QStringLiteral("Sys Ex (*.syx)"),
                                          QStringLiteral("MIDI file (*.mid *.midi)"),
                                          QStringLiteral("All (*)")});
    }
    return saveSelectedDlg_;
}

TMessageListPanel* TMessageListDock::Current() const
{
    return Tabs->currentWidget() == Incoming ? Incoming : Outgoing;
}

QStringList TMessageListDock::Selection()
{
    TMessageListPanel* panel = Target();
    if (isHidden()) {
        status_.SetText(QStringLiteral("Show the message list (F6) and select messages first."));
        return {};
    }
    if (panel->Stale())
        panel->Refresh();
    QStringList lines = panel->SelectedLines();
    if (lines.isEmpty())
        status_.SetText(QStringLiteral("No message is selected."));
    return lines;
}

void TMessageListDock::SendSelected()
{
    const QStringList lines = Selection();
    if (lines.isEmpty())
        return;
    // The bytes of a message are what the grid read; text that shows others sends nothing,
    // as with Send. A closed port is told first, as Send tells it.
    TMidiOutputSendPort port(OutputPort());
    const QString fault = Current()->SelectedGridFault();
    if (!fault.isEmpty() && !port.IsClosed()) {
        status_.SetText(QStringLiteral("Nothing was sent: ") + fault + QLatin1Char('.'));
        return;
    }
    TLineList pane(lines);
    SendLines(pane, port, status_);
}

void TMessageListDock::SaveSelected()
{
    if (Selection().isEmpty())
        return;
    QFileDialog* dialog = SaveSelectedDlg();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    SaveSelectedTo(dialog->selectedFiles().constFirst());
}

void TMessageListDock::SaveSelectedTo(const QString& fileName)
{
    const QStringList lines = Selection();
    if (lines.isEmpty())
        return;
    TLineList pane(lines);
    SaveSysExFile(fileName, pane, status_, StoredMidiFileSpacing(OutputPort()));
}

void TMessageListDock::CopySelected()
{
    const QStringList lines = Selection();
    if (lines.isEmpty())
        return;
    // One line per message: pasted into the outgoing pane, each goes out whole.
    const QString text = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    QApplication::clipboard()->setText(text);
    status_.SetText(QStringLiteral("%1 %2 copied.")
                        .arg(lines.size())
                        .arg(lines.size() == 1 ? QStringLiteral("message was")
                                               : QStringLiteral("messages were")));
}

void TMessageListDock::FixSelected()
{
    if (Selection().isEmpty())
        return;
    const int fixed = Target()->FixSelected();
    if (fixed == 0)
        status_.SetText(QStringLiteral("No selected message has a bad checksum."));
    else
        status_.SetText(QStringLiteral("%1 %2 corrected.")
                            .arg(fixed)
                            .arg(fixed == 1 ? QStringLiteral("checksum was")
                                            : QStringLiteral("checksums were")));
}
