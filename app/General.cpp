// placeholder so trevlo_app has a source until General lands
#include "General.h"
std::string ProgramName;
std::string ProgramVersion;
