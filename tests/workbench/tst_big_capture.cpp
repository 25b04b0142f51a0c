// A capture far larger than the pane used to hold (32 MB, over 200,000 lines), in the real main
// window over the Loopback: every byte of it is shown, in order, and nothing is reported as not
// shown.
#include "General.h"
#include "HexText.h"
#include "IncomingPaneText.h"
#include "RestoredForm.h"
#include "Unit1.h"

#include "Loopback.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "Midimenu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <vector>

namespace {

QAction* LoopbackEntry(QMenu* menu)
{
    for (QAction* entry : menu->actions())
        if (TMidiMenuBase::Caption(entry) == midisvc::LoopbackName)
            return entry;
    return nullptr;
}

using TTestForm = TRestoredForm;

// The bytes the pane's lines hold, in line order.
// The clipboard's text, read line by line as Send reads the outgoing pane.
QByteArray CopiedBytes()
{
    const QString text = QApplication::clipboard()->text();
    QByteArray bytes;
    bytes.reserve(text.size() / 3);
    std::vector<std::uint8_t> buffer(MaxLineBytes);
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const std::size_t count = HexLineToBytes(line, buffer);
        bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(count));
    }
    return bytes;
}

} // namespace

class TestBigCapture : public QObject
{
    Q_OBJECT

private slots:
    void capture32MBIsInThePaneByteForByte()
    {
        GeneralInitialization();
        Unit1Initialization();
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        TTestForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_VERIFY_WITH_TIMEOUT(form.Restored, 120000);
        QAction* in = LoopbackEntry(form.MidiIn1);
        QAction* out = LoopbackEntry(form.MidiOut1);
        QVERIFY(in && out);
        in->trigger();
        out->trigger();
        TMidiOutput* port = form.MidiOutMenu->Port();
        QVERIFY(!port->IsClosed());

        // A bulk dump of SysEx messages of a few hundred bytes, sent as a device sends it.
        constexpr qsizetype size = qsizetype(32) << 20;
        QRandomGenerator random(64);
        QByteArray dump;
        dump.reserve(size);
        while (dump.size() < size) {
            const qsizetype length =
                std::min<qsizetype>(random.bounded(100, 600), size - dump.size());
            dump.append(char(0xF0));
            for (qsizetype i = 1; i + 1 < length; ++i)
                dump.append(static_cast<char>(random.bounded(0x80)));
            if (length > 1)
                dump.append(char(0xF7));
        }
        for (qsizetype at = 0; at < dump.size(); at += 1000) {
            const qsizetype n = std::min<qsizetype>(1000, dump.size() - at);
            port->SendLong(reinterpret_cast<const std::uint8_t*>(dump.constData() + at),
                           static_cast<std::uint16_t>(n));
            if (at % (1 << 20) == 0)
                QApplication::processEvents();
        }
        // A line of n bytes is at least 3n - 1 characters and its line end: the capture is
        // nearly whole at three characters a byte, then whole once the bytes are all there.
        const qsizetype text = size * 3;
        QTRY_VERIFY_WITH_TIMEOUT(form.SXInput->CharacterCount() >= text, 600000);
        QByteArray shown;
        QTRY_COMPARE_WITH_TIMEOUT((shown = PaneBytes(*form.SXInput)).size(), dump.size(), 60000);
        QVERIFY2(shown == dump, "the pane's bytes differ from the dump");
        QVERIFY(form.SXInput->LineCount() > 200000);
        // Selected and copied whole, the text reads back as the dump, byte for byte.
        form.SXInput->selectAll();
        form.SXInput->copy();
        QVERIFY2(CopiedBytes() == dump, "the copied text does not read back as the dump");
        QVERIFY2(!form.StatusLine().contains(QStringLiteral("not shown")),
                 qPrintable(form.StatusLine()));
        form.SXInput->clear();
    }
};

QTEST_MAIN(TestBigCapture)
#include "tst_big_capture.moc"
