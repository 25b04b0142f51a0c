/*
 * Builds a form for the two limits on one Midi output, filled from the pacing passed in, and turns
 * the fields back into a pacing value on request. The spin boxes hold the only state, and nothing
 * is sent or stored here. Pacing() returns the current fields whichever button closed the dialog,
 * so the caller has to check the dialog's result before using them.
 */
#include "PacingDialog.h"

#include "PacingStore.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TPacingDialog::TPacingDialog(const QString& deviceName, const midisvc::OutputPacing& pacing,
                             QWidget* parent)
    : QDialog(parent), PauseEdit(new QSpinBox(this)), RateEdit(new QSpinBox(this))
{
    setObjectName(QStringLiteral("PacingDlg"));
    setWindowTitle(QStringLiteral("Pacing"));
    auto* layout = new QVBoxLayout(this);
    auto* device = new QLabel(QStringLiteral("Midi out: %1").arg(deviceName), this);
    layout->addWidget(device);

    PauseEdit->setObjectName(QStringLiteral("PauseEdit"));
    PauseEdit->setRange(0, MaxStoredPauseMs);
    PauseEdit->setSuffix(QStringLiteral(" ms"));
    // The range has to be set first: a spin box clamps a value to its current range, 0 to 99 by
    // default, so 250 set earlier would become 99.
    PauseEdit->setValue(static_cast<int>(pacing.pauseMs));
    RateEdit->setObjectName(QStringLiteral("RateEdit"));
    RateEdit->setRange(0, MaxStoredBytesPerSecond);
    RateEdit->setSuffix(QStringLiteral(" bytes/s"));
    // 0 is no cap at all, not a rate of nothing.
    RateEdit->setSpecialValueText(QStringLiteral("no limit"));
    RateEdit->setValue(static_cast<int>(pacing.bytesPerSecond));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Pause after each Sys Ex message:"), PauseEdit);
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(RateEdit, 1);
    auto* din = new QPushButton(QStringLiteral("&DIN (3125)"), this);
    din->setObjectName(QStringLiteral("DinButton"));
    // Push buttons in a dialog are auto-default, and Enter could then press this one instead of
    // Ok.
    din->setAutoDefault(false);
    connect(din, &QPushButton::clicked, this, [this] { RateEdit->setValue(3125); });
    rateRow->addWidget(din);
    // A row of a layout gets no buddy from addRow: the label's "&" would show as it is.
    auto* rateLabel = new QLabel(QStringLiteral("&Byte rate at most:"), this);
    rateLabel->setObjectName(QStringLiteral("RateLabel"));
    rateLabel->setBuddy(RateEdit);
    form->addRow(rateLabel, rateRow);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

midisvc::OutputPacing TPacingDialog::Pacing() const
{
    // Both ranges start at 0, so neither cast meets a negative number.
    return {static_cast<std::uint32_t>(PauseEdit->value()),
            static_cast<std::uint32_t>(RateEdit->value())};
}
