#pragma once

#include "HexText.h"
#include "PaneLines.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

// The workbench's Save As works on a pane and reports on a status line; on the command line
// the pane is the lines of a text (a file for unhex) and the status line keeps the text of a
// failure to show it.

// Lines of a text: LF or CR LF ends a line.
class TTextLines final : public TPaneLines
{
public:
    static TTextLines FromUtf8(const std::string& text);
    void Add(const std::string& utf8Line);

    [[nodiscard]] int LineCount() const override { return static_cast<int>(Lines_.size()); }
    [[nodiscard]] QString Line(int index) const override { return Lines_.at(index); }
    void AppendLine(const std::string& line) override { Add(line); }
    void BeginUpdate() override {}
    void EndUpdate(bool) noexcept override {}

private:
    QStringList Lines_;
};

class TKeptStatus final : public TStatusLine
{
public:
    void SetText(const QString& text) override { Text_ = text; }
    [[nodiscard]] QString Text() const override { return Text_; }
    void RepaintNow() override {}

private:
    QString Text_;
};

// unhex's warning (without "trevlo-cli: ") when lines of its text are off their grid: it reads
// them as Save As does, and names the first.
[[nodiscard]] std::string UnhexGridWarning(std::uint64_t firstLine, const TGridFault& fault,
                                           std::uint64_t offGridLines);
