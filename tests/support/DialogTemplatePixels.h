// A dialog resource's size in pixels as this prefix lays it out: the
// template's dialog units mapped through its own font by the system, so a
// test's expected size follows the machine's fonts instead of one machine's.
#pragma once

#include <windows.h>

#include <string>

class DialogTemplatePixels {
public:
    // {0, 0} when the library, the resource or the dialog cannot be made.
    static SIZE Of(const char* library, int dialogId);
    // The sample instrument's page.
    static SIZE SamplePage();
    // The same as qdxi prints it: "403 x 150".
    static std::string SamplePageText();
};
