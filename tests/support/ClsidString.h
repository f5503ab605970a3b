// A CLSID as the catalogue lists it and the registry keys it,
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", written by the adapter's own code.
#pragma once

#include <windows.h>

#include <string>

std::string ClsidString(const CLSID& clsid);
