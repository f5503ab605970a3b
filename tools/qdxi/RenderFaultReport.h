// After a render: a plug-in fault that the adapter contained made the rest
// of the output silence, which is no result to keep.
#pragma once

#include <string>

class ModuleSession;

// True, with the fault said on stderr and the output file removed, when the
// module's plug-in faulted; false, doing nothing, otherwise.
bool ReportContainedFault(const ModuleSession& module, const std::string& outputFile);
