#include "Unit1.h"

#include "General.h"

void Unit1Initialization()
{
    ProgramName = "Tolmar's Trevlo";
}
