#include "RenderFaultReport.h"

#include <windows.h>

#include "Commands.h"
#include "ModuleSession.h"

bool ReportContainedFault(const ModuleSession& module, const std::string& outputFile)
{
    std::string fault;
    if (!module.Fault(fault)) return false;
    // Silent from the fault on: kept, it would pass for a finished render.
    DeleteFileA(outputFile.c_str());
    Fail(1, "the instrument faulted and the adapter silenced it (contained: " + fault + "); " + outputFile +
                " was not kept");
    return true;
}
