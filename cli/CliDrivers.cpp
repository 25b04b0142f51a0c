#include "CliDrivers.h"

void RegisterCliDrivers() {}
