/*
 * Presents the messages of a shared scan as a table, one row per message, and builds a cell's text
 * when a view asks for it. Rows are revealed in steps of Chunk: SetScan shows the first step, and
 * views ask for further ones through canFetchMore and fetchMore. The counts and texts are read
 * through scan_, so a scan must be set before the model is queried.
 */
#include "MessageListModel.h"

#include <QBrush>
#include <QColor>

#include <algorithm>

void TMessageListModel::SetScan(std::shared_ptr<const TPaneScan> scan)
{
    beginResetModel();
    // The swap lies inside the reset so that views drop their indexes into the old scan, and it
    // precedes MessageCount, which reads the new one.
    scan_ = std::move(scan);
    shown_ = std::min(MessageCount(), Chunk);
    endResetModel();
}

int TMessageListModel::MessageCount() const noexcept
{
    return static_cast<int>(scan_->Messages.size());
}

int TMessageListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : shown_;
}

int TMessageListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

bool TMessageListModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && shown_ < MessageCount();
}

void TMessageListModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    const int more = std::min(Chunk, MessageCount() - shown_);
    // The last row is inclusive, hence the - 1. If Chunk were 100, 250 messages would show as 100,
    // 200 and then 250 rows.
    beginInsertRows({}, shown_, shown_ + more - 1);
    shown_ += more;
    endInsertRows();
}

QString TMessageListModel::Text(const TScannedMessage& message, int row, int column) const
{
    switch (column) {
    case ColumnIndex:
        return QString::number(row);
    case ColumnOffset:
        return QString::number(message.Offset);
    case ColumnLength:
        return QString::number(message.Length);
    case ColumnMaker:
        if (!message.IsSysEx())
            return {};
        if (message.MakerLength == 0)
            return QStringLiteral("none");
        return QString::fromStdString(ManufacturerText(message)) + QLatin1Char(' ') +
               QString::fromLatin1(MakerName(message));
    case ColumnKind: {
        if (!message.IsSysEx())
            return QStringLiteral("not System Exclusive");
        const char* kind = KindName(message.Kind);
        const std::string detail = DescribeMessage(scan_->Bytes, message);
        // KindName may give null; the detail then stands alone, without the colon.
        QString text = kind ? QString::fromLatin1(kind) : QString();
        if (!detail.empty())
            text += (text.isEmpty() ? QString() : QStringLiteral(": ")) +
                    QString::fromStdString(detail);
        return text;
    }
    case ColumnChecksum:
        // The expected value is shown as two capital hex digits: 10 becomes "a", then "0a", then
        // "0A".
        if (message.Checksum == TChecksumState::Bad)
            return QStringLiteral("bad, expected %1")
                .arg(QString::number(message.Expected, 16)
                         .rightJustified(2, QLatin1Char('0'))
                         .toUpper());
        if (message.Checksum == TChecksumState::Ok)
            return QStringLiteral("ok");
        return message.IsSysEx() ? QStringLiteral("no checksum") : QString();
    case ColumnProblems: {
        QStringList names;
        for (const char* name : ProblemNames(message.Problems))
            names << QString::fromLatin1(name);
        return names.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

QVariant TMessageListModel::data(const QModelIndex& index, int role) const
{
    // Rows are checked against shown_, not MessageCount, so a message not yet revealed yields
    // nothing.
    if (!index.isValid() || index.row() >= shown_)
        return {};
    const TScannedMessage& message = scan_->Messages[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return Text(message, index.row(), index.column());
    case Qt::TextAlignmentRole:
        // This relies on the columns up to ColumnLength being the numeric ones.
        if (index.column() <= ColumnLength)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::BackgroundRole:
        // The column plays no part here, so a bad checksum or a single problem tints the whole
        // row.
        if (message.Checksum == TChecksumState::Bad || message.Problems != 0)
            return QBrush(QColor(255, 220, 220));
        return {};
    default:
        return {};
    }
}

QVariant TMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by column number, so the captions must keep the order of the Column constants and
    // number at least ColumnCount.
    static const char* const captions[] = {"#",       "Offset",   "Length",  "Manufacturer",
                                           "Message", "Checksum", "Problems"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(captions[section])
                                                 : QVariant();
}
