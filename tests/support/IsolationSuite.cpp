/*
 * Sets up the servers, a scanned adapter handler and the user's choices from which the isolation
 * tests make their modules. The server members are built before the handler scans; Prepare then
 * checks their status and clears old choices. Make and MakeIn write a choice and pass on to
 * MakeAsChosen, which creates the module under whatever choice stands.
 */
#include "IsolationSuite.h"

#include <gtest/gtest.h>

#include "HandlerSlots.h"
#include "ModuleSlots.h"
#include "TestInstrumentClasses.h"

namespace {

constexpr char kSoftSynths[] = "SOFTWARE\\Classes\\MfxSoftSynths\\";
// The first class of each server, whose soft-synth key shows it registered.
constexpr char kSampleKey[] = "{3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}";
constexpr char kFirstFaultyKey[] = "{FA017001-7E57-4A11-9D1C-000000000001}";
constexpr char kFirstHostileKey[] = "{4057113E-7E57-4A11-9D1C-000000000001}";

}  // namespace

IsolationSuite::IsolationSuite()
    : sample_("Quillmere Sample Synth.dll", std::string(kSoftSynths) + kSampleKey),
      faulty_(kFaultyLibraryName, std::string(kSoftSynths) + kFirstFaultyKey),
      hostile_(kHostileLibraryName, std::string(kSoftSynths) + kFirstHostileKey),
      handler_(host_.CreateAdapterHandler())
{
    TestHost::CallSlot(handler_, handler_slot::kScan);
}

// Runs before the members are destroyed, so the handler ends while the host and the servers still
// exist.
IsolationSuite::~IsolationSuite() { TestHost::CallSlot(handler_, handler_slot::kEnd, {kDeleteFlags}); }

void IsolationSuite::Prepare()
{
    ASSERT_EQ(sample_.Status(), S_OK);
    ASSERT_EQ(faulty_.Status(), S_OK);
    ASSERT_EQ(hostile_.Status(), S_OK);
    user_.Clear();
}

std::unique_ptr<HostedModule> IsolationSuite::Make(const std::string& clsid, bool isolated)
{
    user_.Choose(clsid, isolated ? 1 : 0);
    return MakeAsChosen(clsid);
}

std::unique_ptr<HostedModule> IsolationSuite::MakeIn(const std::string& clsid, const std::string& where)
{
    // Empty writes 0 and "own" writes 1; other text is stored as a group's name.
    if (where.empty() || where == "own") {
        user_.Choose(clsid, where.empty() ? 0 : 1);
    } else {
        user_.ChooseText(clsid, where);
    }
    return MakeAsChosen(clsid);
}

std::unique_ptr<HostedModule> IsolationSuite::MakeAsChosen(const std::string& clsid)
{
    return std::make_unique<HostedModule>(handler_, clsid);
}
