#pragma once

#include "Splash.h"

// The program's splash window: its picture with the white version line in the dark band at
// the bottom left. Creating it shows it, in start-up mode.
class TSplashForm1 : public TSplashForm
{
    Q_OBJECT
public:
    explicit TSplashForm1(QWidget* parent = nullptr);
};
