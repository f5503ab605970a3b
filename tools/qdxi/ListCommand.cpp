#include <cstdio>

#include "Commands.h"
#include "HostSession.h"

int RunList(const Args& args)
{
    if (!args.empty()) return Fail(2, "list takes no arguments");
    HostSession session;
    std::string error;
    if (!session.Open(error)) return Fail(1, error);
    const auto& entries = session.Catalogue();
    std::printf("%u DXi instrument%s\n", static_cast<unsigned>(entries.size()), entries.size() == 1 ? "" : "s");
    for (const auto& e : entries) std::printf("%-40s %s\n", e.description.c_str(), e.clsid.c_str());
    return 0;
}
