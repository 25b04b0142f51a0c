#pragma once

// The one screen-wide cursor of the application. Setting it back to the default clears every
// override, whatever was in force before: nothing stacks up when a guarded operation nests or
// fails half-way.

enum class TScreenCursor
{
    Default,
    HourGlass,
};

void SetScreenCursor(TScreenCursor cursor);

// The hourglass for the lifetime of the guard; the default cursor again on every way out.
class THourGlass
{
public:
    THourGlass() { SetScreenCursor(TScreenCursor::HourGlass); }
    ~THourGlass() { SetScreenCursor(TScreenCursor::Default); }
    THourGlass(const THourGlass&) = delete;
    THourGlass& operator=(const THourGlass&) = delete;
};
