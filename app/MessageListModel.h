#pragma once

#include "PaneScan.h"

#include <QAbstractTableModel>

#include <memory>

// The messages of one pane as table rows. Rows are handed to the view a chunk at a time as it
// scrolls, and a row's text is made only when the view paints it, so a dump of tens of
// thousands of messages shows at once.
class TMessageListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum TColumn
    {
        ColumnIndex,
        ColumnOffset,
        ColumnLength,
        ColumnMaker,
        ColumnKind,
        ColumnChecksum,
        ColumnProblems,
        ColumnCount,
    };

    // Rows handed over per fetch.
    static constexpr int Chunk = 2000;

    using QAbstractTableModel::QAbstractTableModel;

    void SetScan(std::shared_ptr<const TPaneScan> scan);
    [[nodiscard]] const TPaneScan& Scan() const noexcept { return *scan_; }
    [[nodiscard]] std::shared_ptr<const TPaneScan> Shared() const { return scan_; }
    // All messages, fetched or not.
    [[nodiscard]] int MessageCount() const noexcept;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    [[nodiscard]] QString Text(const TScannedMessage& message, int row, int column) const;

    std::shared_ptr<const TPaneScan> scan_ = std::make_shared<TPaneScan>();
    int shown_ = 0;
};
