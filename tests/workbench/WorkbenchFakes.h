#pragma once

#include "PaneLines.h"

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

// A pane that is a list of lines, for the logic that does not care about widgets. Appending
// can be made to fail after a number of lines, to stand for a pane or memory that gives out.
class TListPane final : public TPaneLines
{
public:
    QStringList Lines;
    // Appends that succeed before every further one throws; negative: never throws.
    int AppendsBeforeFailure = -1;
    int Brackets = 0;
    int OpenBrackets = 0;

    [[nodiscard]] int LineCount() const override { return static_cast<int>(Lines.size()); }
    [[nodiscard]] QString Line(int index) const override { return Lines.at(index); }
    void AppendLine(const std::string& line) override
    {
        if (AppendsBeforeFailure == 0)
            throw std::runtime_error("The pane refused a line.");
        if (AppendsBeforeFailure > 0)
            --AppendsBeforeFailure;
        Lines.append(QString::fromStdString(line));
    }
    void BeginUpdate() override
    {
        ++Brackets;
        ++OpenBrackets;
        mark_ = Lines.size();
    }
    void EndUpdate(bool keep) noexcept override
    {
        --OpenBrackets;
        if (!keep)
            Lines.resize(mark_);
    }

private:
    qsizetype mark_ = 0;
};

class TRecordedStatus final : public TStatusLine
{
public:
    QStringList Texts;
    int Repaints = 0;

    void SetText(const QString& text) override { Texts.append(text); }
    [[nodiscard]] QString Text() const override
    {
        return Texts.isEmpty() ? QString() : Texts.last();
    }
    void RepaintNow() override { ++Repaints; }
};
