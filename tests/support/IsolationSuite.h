// What the isolation tests' suites share: the sample's, the faulty and the
// hostile servers registered in the prefix (the instrument's process finds
// classes only there), a scratch user key for the choices a test writes, and
// one test host's adapter handler, scanned. Made once for a suite.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "HostedModule.h"
#include "RegisteredServer.h"
#include "ScratchUserKey.h"
#include "TestHost.h"

class IsolationSuite {
public:
    IsolationSuite();
    ~IsolationSuite();
    IsolationSuite(const IsolationSuite&) = delete;
    IsolationSuite& operator=(const IsolationSuite&) = delete;

    // Before each test: the servers registered, and the user's key cleared.
    void Prepare();

    // The instrument's module, in this process or in one of its own.
    std::unique_ptr<HostedModule> Make(const std::string& clsid, bool isolated);
    // The instrument's module where the user's choice puts it: in this
    // process (where empty), in one of its own ("own"), or in the named group's.
    std::unique_ptr<HostedModule> MakeIn(const std::string& clsid, const std::string& where);
    // A module as a host makes it, with no choice of the user's for it.
    std::unique_ptr<HostedModule> MakeAsChosen(const std::string& clsid);

    ScratchUserKey& User() { return user_; }
    TestHost& Host() { return host_; }
    void* Handler() const { return handler_; }

private:
    RegisteredServer sample_;
    RegisteredServer faulty_;
    RegisteredServer hostile_;
    ScratchUserKey user_;
    TestHost host_;
    void* handler_;
};
