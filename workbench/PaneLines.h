#pragma once

#include <QString>

#include <string>
#include <string_view>

// A text pane as the workbench reads and fills it. Lines are the pane's lines as they were
// typed, loaded or pasted, never the rows of its word wrap: a long dump line that the pane
// shows over several rows is still one line, so it is still one message and one run of bytes.
class TPaneLines
{
public:
    virtual ~TPaneLines() = default;

    // Lines appended inside an update bracket count at once, even when the pane shows them
    // only at the end of the bracket.
    [[nodiscard]] virtual int LineCount() const = 0;
    // Line index, 0 <= index < LineCount().
    [[nodiscard]] virtual QString Line(int index) const = 0;
    // Appends one line at the end of the pane; may throw (memory, a full pane).
    virtual void AppendLine(const std::string& line) = 0;
    // Appends lines that each end in a line feed, as AppendLine of each would; a pane that
    // can take them in one piece saves a string per line.
    virtual void AppendText(std::string_view lines)
    {
        while (!lines.empty()) {
            const std::size_t end = lines.find('\n');
            AppendLine(std::string(lines.substr(0, end)));
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        }
    }
    // Between BeginUpdate and EndUpdate the pane need not repaint; brackets nest.
    virtual void BeginUpdate() = 0;
    // Ends the bracket. keep false drops the lines appended since its BeginUpdate, so an
    // operation that fails half-way can leave the pane as it found it.
    virtual void EndUpdate(bool keep) noexcept = 0;
};

// Ends the bracket on every path; the lines stay unless Discard() was called first.
class TPaneUpdate
{
public:
    explicit TPaneUpdate(TPaneLines& pane) : pane_(pane) { pane_.BeginUpdate(); }
    ~TPaneUpdate() { pane_.EndUpdate(keep_); }
    TPaneUpdate(const TPaneUpdate&) = delete;
    TPaneUpdate& operator=(const TPaneUpdate&) = delete;

    void Discard() noexcept { keep_ = false; }

private:
    TPaneLines& pane_;
    bool keep_ = true;
};

// The status line of the main window: one text that every writer replaces as a whole.
class TStatusLine
{
public:
    virtual ~TStatusLine() = default;

    virtual void SetText(const QString& text) = 0;
    [[nodiscard]] virtual QString Text() const = 0;
    // Shows the current text now, not when the event loop next runs.
    virtual void RepaintNow() = 0;
};
