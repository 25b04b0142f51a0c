#pragma once

// Whether standard error is an interactive terminal: progress lines that redraw themselves
// belong there and nowhere else (a log file or a pipe gets no carriage returns).
[[nodiscard]] bool StderrIsTerminal() noexcept;

// The width of the terminal on standard error in columns, or 80 when it cannot be told.
[[nodiscard]] int StderrColumns() noexcept;
