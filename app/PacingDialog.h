#pragma once

#include "OutputPacer.h"

#include <QDialog>

class QSpinBox;

// "Pacing" of the Midi Out menu: how the selected output is held back for a slow instrument.
class TPacingDialog final : public QDialog
{
    Q_OBJECT

public:
    TPacingDialog(const QString& deviceName, const midisvc::OutputPacing& pacing, QWidget* parent);

    [[nodiscard]] midisvc::OutputPacing Pacing() const;

    QSpinBox* PauseEdit;
    QSpinBox* RateEdit;
};
