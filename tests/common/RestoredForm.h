#pragma once

#include "Unit1.h"

// The real main window, telling when its deferred restore of the stored devices has run: a
// device a test chooses before it would be closed again by it.
class TRestoredForm : public TForm1
{
public:
    bool Restored = false;

protected:
    void RestoreDeviceSelections() override
    {
        TForm1::RestoreDeviceSelections();
        Restored = true;
    }
};
