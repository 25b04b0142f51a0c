/*
 * Splits a text into the lines of an in-memory pane, and words the warning for hex lines that are
 * off their grid.
 */
#include "CliPane.h"

TTextLines TTextLines::FromUtf8(const std::string& text)
{
    TTextLines lines;
    std::size_t begin = 0;
    // The test includes the end of the text, so "a\n" gives "a" and an empty last line, and an
    // empty text gives one empty line.
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        lines.Add(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

void TTextLines::Add(const std::string& utf8Line)
{
    std::size_t length = utf8Line.size();
    if (length > 0 && utf8Line[length - 1] == '\r')
        --length;
    Lines_.push_back(QString::fromUtf8(utf8Line.data(), static_cast<qsizetype>(length)));
}

std::string UnhexGridWarning(std::uint64_t firstLine, const TGridFault& fault,
                             std::uint64_t offGridLines)
{
    std::string text = "warning: " + GridFaultText(firstLine, fault);
    if (offGridLines > 1)
        text += " (" + std::to_string(offGridLines) + " lines are off the grid)";
    return text + ": read as the grid reads it, as Save As does.";
}
