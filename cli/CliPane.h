#pragma once

#include "PaneLines.h"
#include "Sending.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

class TCliSender;

// The workbench's Send and Save As work on a pane and report on a status line; on the command
// line the pane is the lines of a text (--hex, a file for unhex) and the status line is kept
// to tell success from failure afterwards.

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

    // The bytes Send puts on the wire for these lines: a short message counts three.
    [[nodiscard]] std::uint64_t SendBytes() const;

private:
    QStringList Lines_;
};

class TKeptStatus final : public TStatusLine
{
public:
    void SetText(const QString& text) override { Text_ = text; }
    [[nodiscard]] QString Text() const override { return Text_; }
    void RepaintNow() override {}

    // Every report of success ends so; no failure does.
    [[nodiscard]] bool Succeeded() const { return Text_.endsWith(QStringLiteral(" succesfully.")); }

private:
    QString Text_;
};

// Send's port: the CLI's sender, with its pacing, progress and --delay. After Ctrl-C it throws,
// which ends Send at that line.
class TCliSendPort final : public TSendPort
{
public:
    explicit TCliSendPort(TCliSender& sender) : Sender_(sender) {}

    [[nodiscard]] bool IsClosed() const override { return false; }
    void SendShort(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData) override;
    void SendLong(const std::uint8_t* bytes, std::uint16_t count) override;

private:
    TCliSender& Sender_;
};

// Sends the lines with the rules of the main window's Send. False after Ctrl-C; throws
// Exception with Send's own text when it failed.
bool SendTextLines(const TTextLines& lines, TCliSender& sender);
