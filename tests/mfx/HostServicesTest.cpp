/*
 * Exercises the host site a module hands its plug-in and the tempo map obtained from it: which
 * interfaces they answer, how their reference counts move and when the site's memory goes. The
 * fixture's script makes the plug-in keep the site, so its tests reach it through the record; the
 * tests at the end build their own module with other scripts. The module holds a reference to the
 * site until it is ended.
 */
#include <gtest/gtest.h>

#include "AdapterFreeWatch.h"
#include "ExpectInterfaces.h"
#include "MessageBoxCloser.h"
#include "ModuleSlots.h"
#include "MfxContract.h"

namespace {

// The host site as the plug-in receives it from slot 24.
class HostSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before Make, because the site is handed over while the module is being created.
        modules_.script.keepSite = true;
        module_ = modules_.Make();
        ASSERT_NE(module_, nullptr);
        ASSERT_TRUE(modules_.record.site);
    }
    void TearDown() override
    {
        if (module_ != nullptr) ScriptedModules::End(module_);
    }

    // A fatal assertion needs a function returning void, so a failed query is only recorded here
    // and the map may come back empty.
    ComPtr<IMfxTempoMap> TempoMap()
    {
        ComPtr<IMfxTempoMap> map;
        EXPECT_EQ(modules_.record.site->QueryInterface(IID_IMfxTempoMap, map.PutVoid()), S_OK);
        return map;
    }

    ScriptedModules modules_;
    // Null once a test has ended the module itself, which keeps TearDown from ending it again.
    void* module_ = nullptr;
};

TEST_F(HostSite, AnswersOnlyTheTempoMapAndRefusesTheMeterMapWithAWarning)
{
    IUnknown* site = modules_.record.site.Get();
    // In place before the queries, because refusing the meter map raises a message box. Four
    // interfaces are asked for, yet just one box may appear.
    MessageBoxCloser boxes;
    ExpectInterfaces(site, {{&IID_IUnknown, "IUnknown", false},
                            {&IID_IDispatch, "IDispatch", false},
                            {&IID_IMfxMeterMap, "IMfxMeterMap", false},
                            {&IID_IBaseFilter, "IBaseFilter", false}});
    std::string seen;
    for (const auto& box : boxes.Boxes()) seen += "[" + box.caption + ": " + box.text + "] ";
    ASSERT_EQ(boxes.Boxes().size(), 1u) << seen;
    EXPECT_EQ(boxes.Boxes()[0].caption, "Warning");
    EXPECT_EQ(boxes.Boxes()[0].text, "This needs IMfxMeterMap, not done yet");
    EXPECT_EQ(site->QueryInterface(IID_IMfxTempoMap, nullptr), E_POINTER);
}

TEST_F(HostSite, EveryTempoMapQueryMakesANewMapOfItsOwn)
{
    ComPtr<IMfxTempoMap> first = TempoMap();
    ComPtr<IMfxTempoMap> second = TempoMap();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.Get(), second.Get());
    // A count of 2 after AddRef shows that the query returned the map with one reference, the
    // ComPtr's own.
    for (IMfxTempoMap* map : {first.Get(), second.Get()}) {
        EXPECT_EQ(map->AddRef(), 2u);
        EXPECT_EQ(map->Release(), 1u);
    }
}

TEST_F(HostSite, TheTempoMapScalesByTenAndIsOtherwiseEmpty)
{
    ComPtr<IMfxTempoMap> map = TempoMap();
    ASSERT_TRUE(map);
    // Division drops the fraction towards zero, so -15 gives -1 and -9 gives 0. Multiplication
    // wraps at 32 bits: 214748365 * 10 is 2147483650, which less 2^32 is -2147483646.
    const struct {
        LONG in, toClock, toMusical;
    } cases[] = {{-15, -150, -1}, {19, 190, 1}, {-9, -90, 0}, {214748365, -2147483646, 21474836}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(map->ToClock(c.in), c.toClock) << c.in;
        EXPECT_EQ(map->ToMusical(c.in), c.toMusical) << c.in;
    }
    EXPECT_EQ(map->Method5(), 0);
    EXPECT_EQ(map->Method6(1234), 0);
    EXPECT_EQ(map->Method7(), 0);
    // Distinct values show that nothing is written through the three addresses. Passing them as
    // LONG needs 32-bit pointers.
    LONG words[3] = {11, 22, 33};
    EXPECT_EQ(map->Method8(reinterpret_cast<LONG>(&words[0]), reinterpret_cast<LONG>(&words[1]),
                           reinterpret_cast<LONG>(&words[2])),
              0);
    EXPECT_EQ(words[0], 11);
    EXPECT_EQ(words[1], 22);
    EXPECT_EQ(words[2], 33);
}

TEST_F(HostSite, TheTempoMapAnswersOnlyIUnknownForItself)
{
    ComPtr<IMfxTempoMap> map = TempoMap();
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(map->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    EXPECT_TRUE(unknown);
    // Starts non-null, so a null afterwards proves that the refusal cleared it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(map->QueryInterface(IID_IMfxTempoMap, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

// Beside the plug-in's references the module keeps one of its own, so the
// site ends only once the plug-in has let go and the module has ended.
TEST_F(HostSite, TheSiteEndsWhenThePlugInAndItsModuleHaveLetGo)
{
    // Detach gives up the ComPtr's hold without releasing, so the counts can be followed by hand:
    // the module's reference, the plug-in's and the AddRef below make 3.
    IUnknown* site = modules_.record.site.Detach();
    EXPECT_EQ(site->AddRef(), 3u);
    EXPECT_EQ(site->Release(), 2u);
    EXPECT_EQ(site->Release(), 1u);
    EXPECT_TRUE(HeapBlockLive(site));
    ScriptedModules::End(module_);
    module_ = nullptr;
    EXPECT_FALSE(HeapBlockLive(site));
}

// A plug-in that gives the site back more often than it took it frees
// nothing: the module hands the same live site out again and ends it once.
TEST(HostSiteAtCreation, AnOverReleasedSiteStaysTheModulesUntilItEnds)
{
    ScriptedModules modules;
    modules.script.overReleaseSite = 2;
    void* module = modules.Make();
    ASSERT_NE(module, nullptr);
    // A bare address that holds no reference; the site stays valid through the module's own.
    IUnknown* const site = static_cast<IUnknown*>(const_cast<void*>(modules.record.siteSeen));
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(modules.record.siteCountInPassing, 1u) << "the module's own reference";
    EXPECT_TRUE(HeapBlockLive(site));

    // Cleared so that the comparison passes only if the slot call offers the site again.
    modules.record.siteSeen = nullptr;
    TestHost::CallSlot(module, module_slot::kOfferHostSite);
    EXPECT_EQ(modules.record.siteSeen, site);
    ComPtr<IMfxTempoMap> map;
    EXPECT_EQ(site->QueryInterface(IID_IMfxTempoMap, map.PutVoid()), S_OK);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->ToClock(3), 30);
    EXPECT_TRUE(HeapBlockLive(site));
    EXPECT_TRUE(HeapsValid());

    ScriptedModules::End(module);
    EXPECT_FALSE(HeapBlockLive(site));
    EXPECT_TRUE(HeapsValid());
}

TEST(HostSiteAtCreation, APlugInMayAskForTheTempoMapWhileTakingTheSite)
{
    ScriptedModules modules;
    // The map is fetched inside Make and kept in the record, so the conversion below shows it
    // still works after creation.
    modules.script.askTempoMap = true;
    void* module = modules.Make();
    ASSERT_TRUE(modules.record.tempoMap);
    EXPECT_EQ(modules.record.tempoMap->ToClock(3), 30);
    modules.record.tempoMap.Reset();
    ScriptedModules::End(module);
}

}  // namespace
