/*
 * Looks at the built adapter from outside, as a host or the Windows loader meets it. Two helpers
 * walk the loaded image from its base address, one through the import table and one through the
 * export table, and tests compare the results with a list of system DLLs and with the contract.
 * Further tests check the static texts, the editor window class registered at load and the version
 * resources of the shipped files. The last one takes a module from creation to its end and expects
 * the library to be gone.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "AdapterExports.h"
#include "HandlerSlots.h"
#include "InstrumentFactory.h"
#include "InstrumentScript.h"
#include "ModuleSlots.h"
#include "ScratchRegistry.h"
#include "ScriptableInstrument.h"
#include "TestHost.h"

namespace {

std::string Lower(std::string text)
{
    // tolower is undefined for negative values other than EOF, so the lambda takes unsigned char;
    // a plain char above 0x7F could arrive negative.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The DLLs the adapter's import table names, read from its loaded image.
std::set<std::string> ImportedDlls(HMODULE module)
{
    // A module handle is the address its image is mapped at, so relative addresses in the headers
    // only need this base added, with no mapping through sections as in the file on disk.
    auto* base = reinterpret_cast<const BYTE*>(module);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::set<std::string> names;
    // The table ends with a zeroed descriptor, not a count. A directory address of 0 means no
    // table, and is tested first so that the DOS header is never read as a descriptor.
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         dir.VirtualAddress != 0 && entry->Name != 0; ++entry) {
        names.insert(Lower(reinterpret_cast<const char*>(base + entry->Name)));
    }
    return names;
}

// The export table the DLL carries, read from its loaded image: plain
// name to ordinal.
std::map<std::string, int> ExportTable(HMODULE module)
{
    auto* base = reinterpret_cast<const BYTE*>(module);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::map<std::string, int> table;
    if (dir.VirtualAddress == 0) return table;
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    auto* indexes = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        // Name i pairs with index i, and indexes count from the table's base: with Base 1, index 8
        // is ordinal 9. Functions exported by ordinal alone have no entry here and stay out of the
        // map.
        table[reinterpret_cast<const char*>(base + names[i])] = static_cast<int>(exports->Base + indexes[i]);
    }
    return table;
}

// The ordinals the contract names are the table the .def gave the DLL,
// neither more nor fewer, and each resolves by ordinal as by name.
TEST(Exports, TheTableIsTheContractsOrdinalsAndPlainNames)
{
    TestHost host;
    std::map<std::string, int> contract;
    for (const AdapterExport& e : kAdapterExports) {
        contract[e.name] = e.ordinal;
        ASSERT_NE(host.Export(e.ordinal), nullptr) << e.name;
        EXPECT_EQ(host.Export(e.ordinal), host.ExportByName(e.name)) << e.name;
    }
    // Map equality covers both directions: a name on one side only, or a different ordinal, fails.
    EXPECT_EQ(ExportTable(host.Library()), contract);
}

TEST(Exports, ImportOnlyWindowsSystemDlls)
{
    TestHost host;
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "advapi32.dll", "ole32.dll",
                                          "oleaut32.dll", "gdi32.dll", "msvcrt.dll", "winmm.dll",
                                          "shell32.dll", "ntdll.dll"};
    const auto imports = ImportedDlls(host.Library());
    // An empty set would pass the loop below without checking anything.
    EXPECT_FALSE(imports.empty());
    for (const auto& dll : imports) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test for the API set names.
        const bool apiSet = dll.rfind("api-ms-win-", 0) == 0;
        EXPECT_TRUE(system.count(dll) == 1 || apiSet) << "imports " << dll;
    }
}

TEST(Exports, NameAndInfoAreStaticTexts)
{
    TestHost host;
    const uint32_t name = host.CallExport(adapter_export::kVeskModuleName);
    EXPECT_STREQ(reinterpret_cast<const char*>(name), "Quillmere DXi Adapter");
    EXPECT_EQ(host.CallExport(adapter_export::kVeskModuleName), name);

    const uint32_t info = host.CallExport(adapter_export::kVeskModuleInfo);
    EXPECT_EQ(host.CallExport(adapter_export::kVeskModuleInfo), info);
    auto* words = reinterpret_cast<const uint32_t*>(info);
    EXPECT_STREQ(reinterpret_cast<const char*>(words[0]), "DXi Adapter");
    EXPECT_STREQ(reinterpret_cast<const char*>(words[1]), "DXi");
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 0u);
}

TEST(Exports, HasAdapterHandlerBeforeAnyHandlerExists)
{
    TestHost host;
    EXPECT_TRUE(AsBool(host.CallExport(adapter_export::kHasAdapterHandler)));
}

TEST(Entry, RegistersTheEditorWindowClassAtLoad)
{
    TestHost host;
    WNDCLASSA wc = {};
    // Looked up with the DLL's own handle, since a class registered without CS_GLOBALCLASS belongs
    // to the module that registered it.
    ASSERT_TRUE(GetClassInfoA(host.Library(), "QuillDXiGUIWnd1", &wc));
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_DBLCLKS));
    EXPECT_EQ(wc.hInstance, host.Library());
    EXPECT_EQ(wc.hbrBackground, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
    EXPECT_EQ(wc.hIcon, nullptr);
    EXPECT_EQ(wc.lpszMenuName, nullptr);
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);

    // The class's procedure leaves every message to the default handling.
    HWND window = CreateWindowExA(0, "QuillDXiGUIWnd1", "probe", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  host.Library(), nullptr);
    ASSERT_NE(window, nullptr);
    char title[16] = {};
    // Within one process this sends WM_GETTEXT to the window procedure, so the title comes back
    // only if creation and reading both reached the default handling.
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STREQ(title, "probe");
    DestroyWindow(window);
}

DWORD WINAPI DoNothing(void*) { return 0; }

TEST(Entry, ThreadAttachAndDetachChangeNothing)
{
    TestHost host;
    const uint32_t info = host.CallExport(adapter_export::kVeskModuleInfo);
    HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The handle is signalled once the thread has ended, so its attach and detach notices to the
    // DLL are over by the time the state is read again.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(host.CallExport(adapter_export::kVeskModuleInfo), info);
    WNDCLASSA wc = {};
    EXPECT_TRUE(GetClassInfoA(host.Library(), "QuillDXiGUIWnd1", &wc));
}

// A string of a file's version resource, or empty when it has none.
std::string VersionString(const char* file, const char* name)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    if (size == 0) return {};
    std::string block(size, '\0');
    if (!GetFileVersionInfoA(file, 0, size, block.data())) return {};
    char* value = nullptr;
    UINT length = 0;
    // Only this language and code page key is tried; text stored under another one reads as
    // absent.
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) return {};
    return std::string(value);
}

TEST(Entry, EveryShippedBinaryCarriesTheProjectsVersionResource)
{
    // The sample instrument is a product of its own, shipped beside the adapter.
    const struct {
        const char* file;
        const char* product;
    } shipped[] = {
        {kAdapterFileName, "Quillmere DXi Adapter"},
        {"qdxi.exe", "Quillmere DXi Adapter"},
        {"Quillmere Sample Synth.dll", "Quillmere Sample Synth"},
    };
    for (const auto& [file, product] : shipped) {
        EXPECT_EQ(VersionString(file, "FileVersion"), QDXI_VERSION) << file;
        EXPECT_EQ(VersionString(file, "ProductName"), product) << file;
        EXPECT_EQ(VersionString(file, "OriginalFilename"), file) << file;
        EXPECT_FALSE(VersionString(file, "FileDescription").empty()) << file;
    }
}

// The watchdog thread a module with an instrument starts holds the library:
// ending the last module must let it go before the host unloads.
TEST(Exports, TheLibraryUnloadsOnceItsLastModuleHasEnded)
{
    // The factory's lambda holds the script and the record by reference, so both are declared
    // before it and outside the rounds, to outlive it.
    InstrumentScript script;
    script.directRender = true;
    InstrumentRecord record;
    InstrumentFactory factory(CLSID_ScriptableInstrument,
                              [&](REFIID iid, void** out) { return ScriptableInstrument::Create(script, record, iid, out); });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            // This scope ends the host before the check below. Locals go in reverse order, so the
            // host is destroyed ahead of the registry.
            ScratchRegistry registry;
            registry.AddInstrument(kScriptableInstrumentText, "Scripted");
            TestHost host;
            void* const handler = host.CreateAdapterHandler();
            TestHost::CallSlot(handler, handler_slot::kScan);
            // The module is made with the registry already restored: the catalogue from the scan
            // still lists the CLSID.
            registry.Restore();
            void* const module = reinterpret_cast<void*>(
                TestHost::CallSlot(handler, handler_slot::kCreateModule, {Word(kScriptableInstrumentText)}));
            ASSERT_NE(module, nullptr);
            TestHost::CallSlot(module, module_slot::kEnd, {kDeleteFlags});
            TestHost::CallSlot(handler, handler_slot::kEnd, {kDeleteFlags});
        }
        // GetModuleHandleA takes no reference of its own, so asking does not keep the library
        // loaded.
        EXPECT_EQ(GetModuleHandleA(kAdapterFileName), nullptr) << "the library stayed loaded after its last module ended";
    }
    EXPECT_EQ(record.instancesAlive, 0);
}

}  // namespace
