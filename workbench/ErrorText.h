#pragma once

#include <QString>

// The one-line text for the status line of the exception being handled; call only inside a
// catch block. Our own errors give their message, memory running out a plain sentence, any
// other exception its what() text.
[[nodiscard]] QString CurrentErrorText();
