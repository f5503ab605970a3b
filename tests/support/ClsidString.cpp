#include "ClsidString.h"

#include "host/ClsidText.h"

std::string ClsidString(const CLSID& clsid)
{
    char text[39] = {};
    FormatClsid(clsid, text);
    return text;
}
