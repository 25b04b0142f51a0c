#pragma once

class TForm1;

// Names and descriptions that screen readers announce for the main window's parts. A control
// whose visible caption already says what it is (a button, a menu) keeps the caption as name.
void SetAccessibleNames(TForm1& form);
