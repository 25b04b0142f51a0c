#pragma once

// Module initialisation of the main window's unit: runs after GeneralInitialization and gives
// the program the name its settings are kept under.
void Unit1Initialization();
