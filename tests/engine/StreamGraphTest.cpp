/*
 * Exercises StreamGraph directly with a scriptable plug-in, without a module around it. The usual
 * order is Build, Start, RenderBlock and Stop, and the tests also cover what happens when a step
 * fails or was left out. Samples stay at the plug-in's own scale here, so -1.0 comes out as -1.0.
 * The record is declared before the graph and so outlives the plug-in, which lets a test count the
 * instances left once the graph is gone.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

#include <vector>

#include "InstrumentScript.h"
#include "ScriptableInstrument.h"
#include "engine/StreamGraph.h"

namespace {

// A scriptable plug-in made directly, as CoCreateInstance would hand it over.
ComPtr<IBaseFilter> MakePlugin(const InstrumentScript& script, InstrumentRecord& record)
{
    ComPtr<IBaseFilter> filter;
    // PutVoid receives the new reference, and the returned pointer passes it on to Build, so the
    // tests keep none of their own.
    EXPECT_EQ(ScriptableInstrument::Create(script, record, IID_IBaseFilter, filter.PutVoid()), S_OK);
    return filter;
}

TEST(StreamGraph, SetFormatWritesTheFloatTypeForEitherLayout)
{
    StreamGraph graph;
    const struct {
        int channels;
        WORD blockAlign;
        DWORD bytesPerSecond;
    } cases[] = {{2, 8, 352800}, {1, 4, 176400}};
    for (const auto& c : cases) {
        graph.SetFormat(static_cast<int>(SampleKind::Float32), c.channels, true, false);
        const AM_MEDIA_TYPE& type = graph.MediaType();
        const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
        EXPECT_TRUE(IsEqualGUID(type.subtype, GUID_NULL));
        // The size of one channel's value, so it stays 4 for both layouts while the block align
        // changes.
        EXPECT_EQ(type.lSampleSize, 4u);
        EXPECT_EQ(type.cbFormat, 18u);
        EXPECT_EQ(type.bFixedSizeSamples, TRUE);
        EXPECT_EQ(type.bTemporalCompression, FALSE);
        EXPECT_EQ(format->wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        EXPECT_EQ(format->nChannels, c.channels);
        EXPECT_EQ(format->nSamplesPerSec, 44100u);
        EXPECT_EQ(format->nBlockAlign, c.blockAlign);
        EXPECT_EQ(format->nAvgBytesPerSec, c.bytesPerSecond);
        EXPECT_EQ(format->cbSize, 0);
    }
    // A kind outside the table keeps the kind's fields and rewrites the rest.
    graph.SetFormat(static_cast<int>(SampleKind::Pcm16), 2, false, true);
    graph.SetFormat(9, 1, true, false);
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(graph.MediaType().pbFormat);
    EXPECT_EQ(format->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format->wBitsPerSample, 16);
    EXPECT_EQ(graph.MediaType().lSampleSize, 2u);
    // Worked out from the kept 16 bits and the new channel count: 1 * 2 bytes = 2.
    EXPECT_EQ(format->nBlockAlign, 2);
    EXPECT_EQ(graph.MediaType().bFixedSizeSamples, TRUE);
}

TEST(StreamGraph, ProbesWhatEachPinTakesAndStartsOnlyLayoutsTheyTake)
{
    const struct {
        const char* name;
        bool inMono, inStereo, outMono, outStereo;
        // The expected result of Start, which asks for stereo on both sides: 0 if both pins take
        // it, -1 if either takes mono only.
        int32_t start;
    } cases[] = {
        {"takes both", true, true, true, true, 0},
        {"input mono only", true, false, true, true, -1},
        {"output mono only", true, true, true, false, -1},
        {"stereo only", false, true, false, true, 0},
    };
    for (const auto& c : cases) {
        InstrumentScript script;
        script.inputMono = c.inMono;
        script.inputStereo = c.inStereo;
        script.outputMono = c.outMono;
        script.outputStereo = c.outStereo;
        InstrumentRecord record;
        {
            StreamGraph graph;
            graph.Build(MakePlugin(script, record));
            ASSERT_TRUE(graph.Built()) << c.name;
            EXPECT_EQ(graph.InMonoAccepted(), c.inMono) << c.name;
            EXPECT_EQ(graph.InStereoAccepted(), c.inStereo) << c.name;
            EXPECT_EQ(graph.OutMonoAccepted(), c.outMono) << c.name;
            EXPECT_EQ(graph.OutStereoAccepted(), c.outStereo) << c.name;
            // The probe leaves the one-channel type behind.
            EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(graph.MediaType().pbFormat)->nChannels, 1) << c.name;
            EXPECT_EQ(graph.Start(true, true), c.start) << c.name;
            EXPECT_EQ(graph.Connected(), c.start == 0) << c.name;

            std::vector<double> out(64, 9.0);
            const std::vector<double> in(64, 0.0);
            graph.RenderBlock(in.data(), out.data(), 32);
            for (size_t i = 0; i < out.size(); ++i) {
                // A built graph that did not start writes zeros over the 9.0, while a started one
                // gives the script's -1.0 on even values and 0.5 on odd ones.
                const double expected = c.start != 0 ? 0.0 : (i % 2 == 0 ? -1.0 : 0.5);
                ASSERT_EQ(out[i], expected) << c.name << ", value " << i;
            }
            // Stop succeeds even if Start failed, and it undoes the links but keeps the plug-in.
            EXPECT_EQ(graph.Stop(), 0);
            EXPECT_FALSE(graph.Connected());
            EXPECT_TRUE(graph.Built());
        }
        // Checked after the inner scope, because the graph holds the plug-in until it is
        // destroyed.
        EXPECT_EQ(record.instancesAlive, 0) << c.name;
    }
}

TEST(StreamGraph, WithTwoOutputPinsTheOneEnumeratedLastIsLinked)
{
    InstrumentScript script;
    script.outputPins = 2;
    InstrumentRecord record;
    {
        StreamGraph graph;
        graph.Build(MakePlugin(script, record));
        ASSERT_TRUE(graph.Built());
        PIN_INFO info = {};
        graph.PluginOut()->QueryPinInfo(&info);
        // QueryPinInfo hands out a counted reference to the filter. Without this release the
        // instance count at the end would not reach zero.
        if (info.pFilter) info.pFilter->Release();
        EXPECT_STREQ(info.achName, L"Out2");
        EXPECT_EQ(graph.Start(true, true), 0);
        EXPECT_FALSE(record.CallsStartingWith("Out2.Connect").empty());
        // The dot keeps this prefix from matching Out2.Connect, so the two pins are told apart.
        EXPECT_TRUE(record.CallsStartingWith("Out.Connect").empty());
        graph.Stop();
    }
    EXPECT_EQ(record.instancesAlive, 0);
}

TEST(StreamGraph, AnEmptyBlockStillDeliversAnEmptySampleAndWritesNothing)
{
    InstrumentScript script;
    InstrumentRecord record;
    StreamGraph graph;
    graph.Build(MakePlugin(script, record));
    ASSERT_EQ(graph.Start(true, true), 0);
    // Drops the calls made while building and starting, so that only those of the render remain.
    record.calls.clear();
    double out[4] = {3, 3, 3, 3};
    const double in[4] = {};
    graph.RenderBlock(in, out, 0);
    EXPECT_EQ(record.CallsStartingWith("In.Receive"), std::vector<std::string>{"In.Receive 0"});
    for (double v : out) EXPECT_EQ(v, 3.0);
    graph.Stop();
}

TEST(StreamGraph, AGraphThatWasNeverBuiltTouchesNothing)
{
    StreamGraph graph;
    EXPECT_EQ(graph.Start(true, true), -1);
    double out[4] = {3, 3, 3, 3};
    const double in[4] = {};
    // Unlike a built graph that failed to start, one without a plug-in does not even write
    // silence; the output keeps its 3.0.
    graph.RenderBlock(in, out, 2);
    for (double v : out) EXPECT_EQ(v, 3.0);
    EXPECT_EQ(graph.Stop(), 0);
}

}  // namespace
