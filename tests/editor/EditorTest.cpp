/*
 * Drives a module's editor slots the way a host would and checks the windows, pages and site
 * references that result. Calls go through TestHost::CallSlot into a module made by
 * EditorStateModules, whose script sets what the instrument offers. The instrument and its pages
 * log what they were asked in modules_.record and modules_.pages, and the tests compare those logs
 * in order. Freed page lists are looked up in TaskMemoryWatch soon after the calls, while their
 * addresses still mean the same block. An opened editor window belongs to the test; CloseEditor
 * takes the page out of it and leaves the window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdapterFreeWatch.h"
#include "EditorStateModules.h"
#include "ExpectInterfaces.h"
#include "TaskMemoryWatch.h"
#include "TestWindow.h"

namespace {

using namespace module_slot;

// EditorWindowsUnder searches by this name. A wrong name would make its expected zeros hold for no
// reason, so the test that opens the second page also compares it with the class of a real editor
// window.
constexpr char kEditorClass[] = "QuillDXiGUIWnd1";

std::string Joined(const std::vector<std::string>& calls)
{
    std::string out;
    for (const auto& c : calls) out += "  " + c + "\n";
    return out;
}

bool HasEditorPage(void* module, uint32_t index) { return AsBool(TestHost::CallSlot(module, kHasEditorPage, {index})); }

HWND OpenEditor(void* module, uint32_t index, HWND parent)
{
    return reinterpret_cast<HWND>(TestHost::CallSlot(module, kOpenEditor, {index, Word(parent)}));
}

void CloseEditor(void* module) { TestHost::CallSlot(module, kCloseEditor, {0x5A5A5A5A}); }

// The editor windows the adapter left under the host's window.
int EditorWindowsUnder(HWND parent)
{
    int count = 0;
    // The search resumes after the child passed as second argument, so handing back the last hit
    // walks through the matches, and null starts at the first child. Windows deeper than direct
    // children are not counted.
    for (HWND w = FindWindowExA(parent, nullptr, kEditorClass, nullptr); w != nullptr;
         w = FindWindowExA(parent, w, kEditorClass, nullptr)) {
        ++count;
    }
    return count;
}

// Every page list the instrument handed out so far went back to task memory.
// Checked right after the calls, before a later block can reuse the address.
void ExpectPageArraysFreed(EditorStateRecord& record)
{
    for (void* array : record.pageArrays) {
        EXPECT_TRUE(TaskMemoryWatch::Instance().Freed(array)) << "page list " << array << " was not freed";
    }
    // Emptied so that the next check covers just the lists handed out since then. An address kept
    // from before might by that time belong to another live block.
    record.pageArrays.clear();
}

class Editor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The result is not used: the call puts a first use of the watch ahead of the modules that
        // the tests make, whose allocations it has to know.
        TaskMemoryWatch::Instance();
        ASSERT_NE(hostWindow_.Get(), nullptr) << "no host window, error " << GetLastError();
    }

    EditorStateModules modules_;
    // Created with the fixture object, before SetUp tests it. Being declared after modules_, it is
    // destroyed before it.
    OwnedWindow hostWindow_ = TopLevelTestWindow("Host");
};

TEST_F(Editor, TwoPagesAnswerForIndexesZeroAndOneOnly)
{
    void* module = modules_.Make();
    ASSERT_NE(module, nullptr);
    // Read as signed numbers the last two indexes are -1 and -2147483648, so a signed test for
    // less than 2 would let them through.
    const struct {
        uint32_t index;
        bool has;
    } cases[] = {{0, true}, {1, true}, {2, false}, {0xFFFFFFFF, false}, {0x80000000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        EXPECT_EQ(HasEditorPage(module, c.index), c.has);
        if (!c.has) {
            EXPECT_EQ(OpenEditor(module, c.index, hostWindow_.Get()), nullptr);
        }
        // HasEditorPage asks the instrument for its page list, and so does OpenEditor before it
        // refuses. Index 1 therefore leaves one list and index 2 leaves two; the clearing below
        // starts the next index from zero.
        EXPECT_EQ(modules_.record.pageArrays.size(), c.has ? 1u : 2u);
        ExpectPageArraysFreed(modules_.record);
    }
    EXPECT_EQ(EditorWindowsUnder(hostWindow_.Get()), 0);
    EXPECT_TRUE(modules_.pages.calls.empty()) << Joined(modules_.pages.calls);
}

TEST_F(Editor, OpensTheSecondPageInAHiddenChildWindowOfThePageSize)
{
    void* module = modules_.Make();
    ASSERT_NE(module, nullptr);
    HWND editor = OpenEditor(module, 1, hostWindow_.Get());
    ASSERT_NE(editor, nullptr);
    OwnedWindow hostsEditor(editor);  // the window is the host's to destroy
    const PageRecord& page = modules_.pages;
    // A PROPPAGEINFO carries three strings, the title, the doc string and the help file. The
    // caller of GetPageInfo owns them and has to free them, whatever it uses of the answer.
    ASSERT_EQ(page.texts.size(), 3u);
    for (void* t : page.texts) EXPECT_TRUE(TaskMemoryWatch::Instance().Freed(t)) << "page text " << t << " was not freed";
    ExpectPageArraysFreed(modules_.record);

    EXPECT_EQ(GetParent(editor), hostWindow_.Get());
    RECT rect = {};
    GetWindowRect(editor, &rect);
    // GetWindowRect answers in screen coordinates. Mapping both corner points into the host window
    // makes 0,0 the corner of its client area, wherever the desktop has put that window.
    MapWindowPoints(HWND_DESKTOP, hostWindow_.Get(), reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right - rect.left, modules_.secondLook.width);
    EXPECT_EQ(rect.bottom - rect.top, modules_.secondLook.height);
    EXPECT_FALSE(IsWindowVisible(editor));
    // Compared as a whole, so one style bit too many fails as surely as one missing. WS_VISIBLE,
    // 0x10000000, is not among these bits, in line with the hidden window above.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(editor, GWL_STYLE)), 0x46010000u);
    EXPECT_NE(GetWindowLongA(editor, GWL_EXSTYLE) & WS_EX_NOPARENTNOTIFY, 0);
    char text[64] = {};
    GetClassNameA(editor, text, sizeof(text));
    EXPECT_STREQ(text, kEditorClass);
    GetWindowTextA(editor, text, sizeof(text));
    EXPECT_STREQ(text, "ParamWindow");
    // The window has to name the adapter's own library as its instance, not the test program that
    // called it.
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrA(editor, GWLP_HINSTANCE)), EditorStateModules::Host().Library());

    // The second page, called in this order and no other way.
    const std::vector<std::string> expected = {"second.SetPageSite", "second.SetObjects", "second.GetPageInfo",
                                               "second.Activate", "second.Show"};
    EXPECT_EQ(modules_.pages.calls, expected) << Joined(modules_.pages.calls);
    EXPECT_NE(page.site, nullptr);
    ASSERT_EQ(page.objects.size(), 1u);
    // The page is given the instrument itself as its one object. Both sides are cast to void* so
    // that the addresses are compared and not the interface types.
    EXPECT_EQ(static_cast<void*>(page.objects[0]), static_cast<void*>(modules_.record.lastMade));
    EXPECT_EQ(page.activateParent, editor);
    EXPECT_EQ(page.activateRect.left, 0);
    EXPECT_EQ(page.activateRect.top, 0);
    EXPECT_EQ(page.activateRect.right, modules_.secondLook.width);
    EXPECT_EQ(page.activateRect.bottom, modules_.secondLook.height);
    EXPECT_EQ(page.activateModal, FALSE);
    EXPECT_EQ(page.showCommand, SW_SHOW);
    // The page's own window is shown inside the still hidden editor window.
    EXPECT_EQ(GetParent(page.pageWindow), editor);
    EXPECT_NE(GetWindowLongA(page.pageWindow, GWL_STYLE) & WS_VISIBLE, 0);

    CloseEditor(module);
    const std::vector<std::string> closed = {"second.SetPageSite", "second.SetObjects", "second.GetPageInfo",
                                             "second.Activate", "second.Show", "second.Deactivate",
                                             "second.Destroyed"};
    EXPECT_EQ(modules_.pages.calls, closed) << Joined(modules_.pages.calls);
    // These are the counts the page saw on its site: 2 after it took a reference beside the
    // module's, and 1 after it gave that back in Deactivate.
    EXPECT_EQ(page.siteCounts, (std::vector<LONG>{2, 1}));
    EXPECT_TRUE(IsWindow(editor));
    EXPECT_EQ(GetParent(editor), hostWindow_.Get());
}

TEST_F(Editor, ClosingWithNoEditorOpenDoesNothing)
{
    void* module = modules_.Make();
    ASSERT_NE(module, nullptr);
    CloseEditor(module);
    CloseEditor(module);
    EXPECT_TRUE(modules_.pages.calls.empty()) << Joined(modules_.pages.calls);

    OwnedWindow editor(OpenEditor(module, 0, hostWindow_.Get()));
    ASSERT_NE(editor.Get(), nullptr);
    CloseEditor(module);
    // The log now holds the calls of opening and closing. A second close that still reached for
    // the page would make it longer.
    const size_t afterFirstClose = modules_.pages.calls.size();
    CloseEditor(module);
    EXPECT_EQ(modules_.pages.calls.size(), afterFirstClose) << Joined(modules_.pages.calls);
    EXPECT_EQ(modules_.pages.pagesAlive, 0);
    EXPECT_TRUE(IsWindow(editor.Get()));
}

// Plug-ins with nothing to show, and one whose page cannot be made.
TEST_F(Editor, NoPageToMakeGivesNoWindow)
{
    // The last row alone is listed, because HasEditorPage goes by the page list and does not make
    // the page. The missing class shows when OpenEditor tries to create it. In the row before, the
    // instrument reports pages but hands out no array, so the count must not be believed without
    // looking at the pointer.
    const struct {
        const char* what;
        bool offerPages;
        std::vector<CLSID> pages;
        HRESULT getPagesAnswer;
        bool withoutArray;
        bool listed;  // slot 20's answer for index 0
    } cases[] = {
        {"no ISpecifyPropertyPages", false, {CLSID_FirstTestPage}, S_OK, false, false},
        {"an empty page list", true, {}, S_OK, false, false},
        {"a failing page list", true, {CLSID_FirstTestPage}, E_FAIL, false, false},
        {"a count without an array", true, {CLSID_FirstTestPage, CLSID_SecondTestPage}, S_OK, true, false},
        {"a page nobody registered", true, {CLSID_MissingTestPage}, S_OK, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // modules_ lives on through all rows, so each row sets all four script fields before Make;
        // one left out would carry over from the row before.
        modules_.script.offerPages = c.offerPages;
        modules_.script.pages = c.pages;
        modules_.script.getPagesAnswer = c.getPagesAnswer;
        modules_.script.pagesWithoutArray = c.withoutArray;
        void* module = modules_.Make();
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(HasEditorPage(module, 0), c.listed);
        EXPECT_EQ(OpenEditor(module, 0, hostWindow_.Get()), nullptr);
        EXPECT_EQ(EditorWindowsUnder(hostWindow_.Get()), 0);
        CloseEditor(module);
        EXPECT_TRUE(modules_.pages.calls.empty()) << Joined(modules_.pages.calls);
        ExpectPageArraysFreed(modules_.record);
        modules_.End(module);
    }
}

// A child window needs a parent: without one no page is made.
TEST_F(Editor, AParentThatCannotHoldTheEditorGivesNoWindow)
{
    void* module = modules_.Make();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(OpenEditor(module, 0, nullptr), nullptr);
    EXPECT_TRUE(modules_.pages.calls.empty()) << Joined(modules_.pages.calls);
    ExpectPageArraysFreed(modules_.record);
    CloseEditor(module);
    // The refused opening must leave nothing behind that this close would try to take down.
    EXPECT_TRUE(modules_.pages.calls.empty()) << Joined(modules_.pages.calls);
}

TEST_F(Editor, AModuleWithoutAnInstrumentHasNoEditor)
{
    void* module = modules_.MakeWithoutInstrument();
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(HasEditorPage(module, 0));
    EXPECT_EQ(OpenEditor(module, 0, hostWindow_.Get()), nullptr);
    CloseEditor(module);
    EXPECT_EQ(EditorWindowsUnder(hostWindow_.Get()), 0);
    // No call reached an instrument, so the slots gave their answers from the module alone.
    EXPECT_TRUE(modules_.record.calls.empty());
}

TEST_F(Editor, TheSiteAnswersAsAPageSiteOnly)
{
    void* module = modules_.Make();
    ASSERT_NE(module, nullptr);
    OwnedWindow editor(OpenEditor(module, 0, hostWindow_.Get()));
    ASSERT_NE(editor.Get(), nullptr);
    IPropertyPageSite* site = modules_.pages.site;
    ASSERT_NE(site, nullptr);

    ExpectInterfaces(site, {{&IID_IUnknown, "IUnknown", false},
                            {&IID_IDispatch, "IDispatch", false},
                            {&IID_IPropertyPage, "IPropertyPage", false},
                            {&IID_IBaseFilter, "IBaseFilter", false}});
    EXPECT_EQ(site->QueryInterface(IID_IPropertyPageSite, nullptr), E_POINTER);
    void* same = nullptr;
    ASSERT_EQ(site->QueryInterface(IID_IPropertyPageSite, &same), S_OK);
    EXPECT_EQ(same, site);
    // The count was 2 with the editor open, and QueryInterface made it 3 for the pointer in same.
    // This Release has to match it, or the site would outlast its users.
    EXPECT_EQ(site->Release(), 2u);  // the page's and the module's are left

    IUnknown* container = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(site->GetPageContainer(&container), E_NOTIMPL);
    EXPECT_EQ(site->TranslateAccelerator(nullptr), E_NOTIMPL);
    MSG message = {};
    EXPECT_EQ(site->TranslateAccelerator(&message), E_NOTIMPL);
    EXPECT_EQ(site->OnStatusChange(PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE), S_OK);
    // Preset, so that an S_OK that leaves locale unwritten fails the comparison below.
    LCID locale = 0xFFFFFFFF;
    EXPECT_EQ(site->GetLocaleID(&locale), S_OK);
    EXPECT_EQ(locale, GetUserDefaultLCID());
    CloseEditor(module);
}

// The module holds the site beside the page: a page that gives it back once
// too often frees nothing, and module and site go on working.
TEST_F(Editor, TheSiteCountNeverEndsTheModule)
{
    void* module = modules_.Make();
    ASSERT_NE(module, nullptr);
    OwnedWindow editor(OpenEditor(module, 0, hostWindow_.Get()));
    ASSERT_NE(editor.Get(), nullptr);
    IPropertyPageSite* site = modules_.pages.site;
    ASSERT_NE(site, nullptr);

    // Traced from an open editor with a count of 2: AddRef gives 3 and two releases give 2 and 1.
    // One more would reach 0, but the site answers 1 again and stays, since the last reference is
    // not the page's to give.
    EXPECT_EQ(site->AddRef(), 3u);
    EXPECT_EQ(site->Release(), 2u);
    EXPECT_EQ(site->Release(), 1u);
    EXPECT_EQ(site->Release(), 1u) << "the module's reference";
    EXPECT_TRUE(HasEditorPage(module, 1));
    LCID locale = 0;
    EXPECT_EQ(site->GetLocaleID(&locale), S_OK);
    EXPECT_EQ(site->AddRef(), 2u);  // the page's again, for its Deactivate

    CloseEditor(module);
    EXPECT_EQ(modules_.pages.siteCounts, (std::vector<LONG>{2, 1}));
}

// The host should close first; a page replaced while open would keep the site.
TEST_F(Editor, OpeningAgainClosesThePageBeforeIt)
{
    void* module = modules_.Make();
    ASSERT_NE(module, nullptr);
    OwnedWindow first(OpenEditor(module, 0, hostWindow_.Get()));
    ASSERT_NE(first.Get(), nullptr);
    OwnedWindow second(OpenEditor(module, 1, hostWindow_.Get()));
    ASSERT_NE(second.Get(), nullptr);
    // The first page has to be deactivated and destroyed before the second one hears of its site.
    // Making the new page first would have both alive at once.
    const std::vector<std::string> expected = {
        "first.SetPageSite", "first.SetObjects", "first.GetPageInfo", "first.Activate", "first.Show",
        "first.Deactivate", "first.Destroyed",
        "second.SetPageSite", "second.SetObjects", "second.GetPageInfo", "second.Activate", "second.Show",
    };
    EXPECT_EQ(modules_.pages.calls, expected) << Joined(modules_.pages.calls);
    EXPECT_EQ(modules_.pages.pagesAlive, 1);
    CloseEditor(module);
    // One pair for each page: the first gave its reference back, seeing 1, before the second took
    // its own and saw 2.
    EXPECT_EQ(modules_.pages.siteCounts, (std::vector<LONG>{2, 1, 2, 1}));
}

// A plug-in that keeps its page alive past the module: ending the module with
// the editor open must leave that page no way into the freed module.
TEST_F(Editor, EndingWithTheEditorOpenLetsThePageGoOfTheSite)
{
    // Set before the editor is opened. keptPages then holds a reference to the page, which lets it
    // outlive the module.
    modules_.keepPages = true;
    void* module = modules_.Make();
    ASSERT_NE(module, nullptr);
    OwnedWindow editor(OpenEditor(module, 1, hostWindow_.Get()));
    ASSERT_NE(editor.Get(), nullptr);
    ASSERT_EQ(modules_.keptPages.size(), 1u);
    RecordingPropertyPage* page = modules_.keptPages[0].Get();
    EXPECT_TRUE(page->HoldsSite());

    modules_.End(module);

    ASSERT_FALSE(modules_.pages.calls.empty());
    // Deactivate is the last call and no Destroyed follows, because keptPages still holds the
    // page. The page has let go of the site by then, so TellSite finds nothing to call.
    EXPECT_EQ(modules_.pages.calls.back(), "second.Deactivate") << Joined(modules_.pages.calls);
    EXPECT_EQ(modules_.pages.siteCounts, (std::vector<LONG>{2, 1}));
    EXPECT_FALSE(page->HoldsSite());
    EXPECT_FALSE(page->TellSite());
    modules_.keptPages.clear();
    EXPECT_EQ(modules_.pages.calls.back(), "second.Destroyed");
    EXPECT_EQ(modules_.pages.siteCounts, (std::vector<LONG>{2, 1}));
    // The page had been handed the instrument in SetObjects. With module and page both gone, no
    // instance may be left.
    EXPECT_EQ(modules_.record.instancesAlive, 0);
}

// A page that keeps its site past Deactivate and past its module's end: the
// site lives on with it, answers it as before with no guard behind it (a bad
// pointer gets E_POINTER), and goes with the page's last Release. A module
// of another instrument beside it plays on exactly.
TEST_F(Editor, APageKeepingItsSitePastTheModuleCallsItSafely)
{
    modules_.keepPages = true;
    // The page now keeps its site through Deactivate, so after End its reference alone holds the
    // site up.
    modules_.secondLook.keepsSite = true;
    void* module = modules_.Make();
    ASSERT_NE(module, nullptr);
    // Scanned after the module is made: the catalogue is the last scan's.
    ScriptedModules others;
    void* const healthy = others.Make();
    ASSERT_NE(healthy, nullptr);
    // Taken before the editor opens and compared exactly twice later, after the module has ended
    // and after the page has gone. A difference would mean the other module had been disturbed.
    const std::vector<double> before = RenderedBlock(healthy);
    OwnedWindow editor(OpenEditor(module, 1, hostWindow_.Get()));
    ASSERT_NE(editor.Get(), nullptr);
    ASSERT_EQ(modules_.keptPages.size(), 1u);
    RecordingPropertyPage* page = modules_.keptPages[0].Get();
    IPropertyPageSite* const site = modules_.pages.site;
    ASSERT_NE(site, nullptr);

    modules_.End(module);
    EXPECT_EQ(modules_.pages.calls.back(), "second.Deactivate") << Joined(modules_.pages.calls);
    EXPECT_TRUE(page->HoldsSite());
    EXPECT_TRUE(HeapBlockLive(site));
    EXPECT_TRUE(page->TellSite());
    LCID locale = 0;
    EXPECT_EQ(site->GetLocaleID(&locale), S_OK);
    EXPECT_EQ(locale, GetUserDefaultLCID());
    // 0x10 is not null, yet it lies in the lowest addresses, which Windows leaves unmapped. A null
    // check alone would let it through and the write would fault.
    EXPECT_EQ(site->GetLocaleID(reinterpret_cast<LCID*>(0x10)), E_POINTER);
    EXPECT_EQ(site->QueryInterface(IID_IPropertyPageSite, reinterpret_cast<void**>(0x10)), E_POINTER);
    void* same = nullptr;
    EXPECT_EQ(site->QueryInterface(IID_IPropertyPageSite, &same), S_OK);
    EXPECT_EQ(same, site);
    // The module's reference went with the module: the page's makes 1, QueryInterface 2, and this
    // Release gives 1, where the same steps beside a live module give 2.
    EXPECT_EQ(site->Release(), 1u) << "the page's own reference alone";
    EXPECT_EQ(RenderedBlock(healthy), before);
    EXPECT_EQ(others.Host().FaultOf(healthy), "");

    // Its last answer, recorded after the site's end, takes no new block.
    modules_.pages.siteCounts.reserve(8);
    // Drops the last reference to the page, and the page's end gives back the last one to the
    // site.
    modules_.keptPages.clear();
    // Before anything else can take the block again.
    const bool siteLive = HeapBlockLive(site);
    EXPECT_FALSE(siteLive);
    EXPECT_EQ(modules_.pages.calls.back(), "second.Destroyed");
    // The page saw 2 when it took the site and 0 when it gave it back, not the usual 1, because
    // the module had let go of its reference first.
    EXPECT_EQ(modules_.pages.siteCounts, (std::vector<LONG>{2, 0}));
    EXPECT_TRUE(HeapsValid());
    EXPECT_EQ(RenderedBlock(healthy), before);
    ScriptedModules::End(healthy);
}

}  // namespace
