/*
 * Drives the synth through its COM interfaces as a host would, both as a filter in a graph and,
 * for the direct kind, by calls to Render. The fixture keeps the DLL loaded while a test holds
 * objects from it. Chain puts a pushing source before the synth and a recording sink after it, so
 * a test can compare what Push answered with what was delivered. The free helpers send notes, find
 * pins, and save or load state through interfaces queried from the filter. A Chain must be
 * connected and running before Push can succeed.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <mmreg.h>
#include <ocidl.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "DxiContract.h"
#include "EventQueue.h"
#include "ExpectInterfaces.h"
#include "FloatAudioType.h"
#include "ISynthControl.h"
#include "PushSource.h"
#include "SampleClsids.h"
#include "SampleLibrary.h"
#include "SinkRenderer.h"
#include "SynthStateFormat.h"
#include "TestHostSite.h"

namespace {

// Packs a short MIDI message with the status in the lowest byte, on the first channel: NoteOn(69,
// 127) gives 0x7F4590.
constexpr uint32_t NoteOn(int note, int velocity) { return 0x90u | note << 8 | velocity << 16; }
constexpr uint32_t NoteOff(int note) { return 0x80u | note << 8; }

struct Pins {
    ComPtr<IPin> in;
    ComPtr<IPin> out;
};

// Sorts the filter's pins by direction. A direction with no pin leaves its pointer null, and with
// several the last one enumerated wins.
Pins FindPins(IBaseFilter* filter)
{
    Pins pins;
    ComPtr<IEnumPins> pinList;
    EXPECT_EQ(filter->EnumPins(pinList.Put()), S_OK);
    ComPtr<IPin> pin;
    while (pinList && pinList->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        (direction == PINDIR_INPUT ? pins.in : pins.out) = pin;
    }
    return pins;
}

// The queue lives on the stack, so the synth has to read its events before TakeEvents returns. A
// failed ASSERT here leaves only this helper; the calling test goes on.
void Play(IBaseFilter* filter, const std::vector<uint32_t>& messages)
{
    ComPtr<IDxiEventSink> sink;
    ASSERT_EQ(ComPtr<IBaseFilter>(filter, kAddRef).As(IID_IDxiEventSink, sink), S_OK);
    EventQueue queue(messages);
    EXPECT_EQ(sink->TakeEvents(0, &queue), S_OK);
}

float Peak(const std::vector<float>& values)
{
    float peak = 0.0f;
    for (float v : values) peak = std::max(peak, std::fabs(v));
    return peak;
}

std::vector<uint8_t> SavedState(IBaseFilter* filter)
{
    ComPtr<IPersistStream> persist;
    ComPtr<IBaseFilter>(filter, kAddRef).As(IID_IPersistStream, persist);
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
    EXPECT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
    ULARGE_INTEGER end = {};
    // A new stream starts at 0, so the position after Save is the number of bytes written.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end);
    std::vector<uint8_t> bytes(static_cast<size_t>(end.QuadPart));
    // Without the rewind, Read would start at the end and get nothing.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    bytes.resize(read);
    return bytes;
}

HRESULT LoadState(IBaseFilter* filter, const std::vector<uint8_t>& bytes)
{
    ComPtr<IPersistStream> persist;
    ComPtr<IBaseFilter>(filter, kAddRef).As(IID_IPersistStream, persist);
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    // Load reads from the current position, which is now after the bytes just written.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    return persist->Load(stream.Get());
}

SynthParameters ParametersOf(IBaseFilter* filter)
{
    ComPtr<ISynthControl> control;
    ComPtr<IBaseFilter>(filter, kAddRef).As(IID_ISynthControl, control);
    SynthParameters parameters;
    EXPECT_EQ(control->GetParameters(&parameters), S_OK);
    return parameters;
}

void SetParameters(IBaseFilter* filter, const SynthParameters& parameters)
{
    ComPtr<ISynthControl> control;
    ComPtr<IBaseFilter>(filter, kAddRef).As(IID_ISynthControl, control);
    EXPECT_EQ(control->SetParameters(&parameters), S_OK);
}

// The synth between a test source and a test sink, held by Wine's filter graph
// manager and linked pin to pin as the adapter links it.
class Chain {
public:
    Chain(ComPtr<IBaseFilter> synth) : synth_(std::move(synth))
    {
        sourceFilter_ = PushSource::Create(&source_);
        sinkFilter_ = SinkRenderer::Create(&sink_);
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph_.PutVoid()),
                  S_OK);
        graph_->AddFilter(synth_.Get(), L"filter");
        graph_->AddFilter(sinkFilter_.Get(), L"renderer");
        graph_->AddFilter(sourceFilter_.Get(), L"source");
        pins_ = FindPins(synth_.Get());
    }
    ~Chain()
    {
        Stop();
        graph_->RemoveFilter(sourceFilter_.Get());
        graph_->RemoveFilter(sinkFilter_.Get());
        graph_->RemoveFilter(synth_.Get());
    }

    // outChannels 0 leaves the output type to the synth's proposal.
    HRESULT Connect(WORD inChannels, WORD outChannels)
    {
        FloatAudioType inType(inChannels);
        // The input is linked first, so with no output type given the synth can propose one that
        // follows it: a mono input is expected to give a mono output.
        HRESULT hr = source_->Pin().Connect(pins_.in.Get(), inType.Get());
        if (FAILED(hr)) return hr;
        FloatAudioType outType(outChannels);
        return pins_.out->Connect(sink_->GetPin(0), outChannels != 0 ? outType.Get() : nullptr);
    }
    // Everything but the synth, whose Run the test makes on its own.
    void RunPeers()
    {
        // The sink runs before the source, so the receiver is ready before anything can be pushed.
        EXPECT_EQ(sinkFilter_->Run(0), S_OK);
        EXPECT_EQ(sourceFilter_->Run(0), S_OK);
    }
    void Run()
    {
        EXPECT_EQ(synth_->Run(0), S_OK);
        RunPeers();
    }
    void Stop()
    {
        // From the source down, so nothing new arrives while the later filters stop. The
        // destructor calls this too, so after an explicit Stop it runs a second time.
        sourceFilter_->Stop();
        synth_->Stop();
        sinkFilter_->Stop();
    }
    // Pushes one silent sample and returns what the synth's Receive answered.
    HRESULT Push(LONG frames) { return source_->Pin().Push(frames); }

    SinkRenderer& Sink() { return *sink_; }
    const Pins& SynthPins() const { return pins_; }

private:
    ComPtr<IBaseFilter> synth_;
    ComPtr<IGraphBuilder> graph_;
    PushSource* source_ = nullptr;  // kept alive by sourceFilter_
    SinkRenderer* sink_ = nullptr;  // kept alive by sinkFilter_
    ComPtr<IBaseFilter> sourceFilter_;
    ComPtr<IBaseFilter> sinkFilter_;
    Pins pins_;
};

// library_ belongs to the fixture, so it outlives the pointers a test body declares and their last
// Release still finds the DLL loaded.
class SampleSynthTest : public ::testing::Test {
protected:
    ComPtr<IBaseFilter> Make(REFCLSID clsid) const { return library_.Create<IBaseFilter>(clsid, IID_IBaseFilter); }

    SampleLibrary library_;
};

// Both kinds answer the same set except for IDxiDirectRender, which only the direct one has. The
// three held interfaces and IPin must be refused by both; pins are separate objects reached
// through EnumPins.
TEST_F(SampleSynthTest, EachRegistrationAnswersItsInterfacesAndHasTwoPins)
{
    struct Interface {
        const IID* iid;
        const char* name;
        bool graphKind;
        bool directKind;
    };
    const Interface interfaces[] = {
        {&IID_IUnknown, "IUnknown", true, true},
        {&IID_IBaseFilter, "IBaseFilter", true, true},
        {&IID_IMediaFilter, "IMediaFilter", true, true},
        {&IID_IPersist, "IPersist", true, true},
        {&IID_IPersistStream, "IPersistStream", true, true},
        {&IID_ISpecifyPropertyPages, "ISpecifyPropertyPages", true, true},
        {&IID_IDxiEventSink, "IDxiEventSink", true, true},
        {&IID_IDxiDirectRender, "IDxiDirectRender", false, true},
        {&IID_IDxiHeldA, "IDxiHeldA", false, false},
        {&IID_IDxiHeldB, "IDxiHeldB", false, false},
        {&IID_IDxiHeldC, "IDxiHeldC", false, false},
        {&IID_IPin, "IPin", false, false},
    };
    for (const CLSID* clsid : {&CLSID_SampleSynth, &CLSID_SampleSynthDirect}) {
        const bool direct = clsid == &CLSID_SampleSynthDirect;
        ComPtr<IBaseFilter> filter = Make(*clsid);
        ASSERT_TRUE(filter) << "direct " << direct;
        std::vector<InterfaceRow> rows;
        for (const auto& i : interfaces) rows.push_back({i.iid, i.name, direct ? i.directKind : i.graphKind});
        SCOPED_TRACE(direct ? "direct kind" : "graph kind");
        ExpectInterfaces(filter.Get(), rows);
        // Only the test's own reference may be left here: an interface not released by the checks
        // above would show as a higher number.
        EXPECT_EQ(filter->AddRef(), 2u);
        EXPECT_EQ(filter->Release(), 1u);

        CLSID reported = {};
        EXPECT_EQ(filter->GetClassID(&reported), S_OK);
        EXPECT_TRUE(IsEqualCLSID(reported, *clsid));
        ComPtr<IPersistStream> persist;
        filter.As(IID_IPersistStream, persist);
        EXPECT_EQ(persist->GetClassID(&reported), S_OK);
        EXPECT_TRUE(IsEqualCLSID(reported, *clsid));

        Pins pins = FindPins(filter.Get());
        ASSERT_TRUE(pins.in && pins.out);
        PIN_INFO info = {};
        EXPECT_EQ(pins.out->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(info.pFilter, filter.Get());
        // QueryPinInfo hands out a reference to the filter; keeping it would hold the object alive
        // and spoil the unload check at the end.
        if (info.pFilter) info.pFilter->Release();

        ComPtr<ISpecifyPropertyPages> pages;
        filter.As(IID_ISpecifyPropertyPages, pages);
        CAUUID list = {};
        EXPECT_EQ(pages->GetPages(&list), S_OK);
        ASSERT_EQ(list.cElems, 1u);
        EXPECT_TRUE(IsEqualCLSID(list.pElems[0], CLSID_SampleSynthPage));
        CoTaskMemFree(list.pElems);
    }
    // The filters and their interface pointers went out of scope with each loop pass, so nothing
    // may keep the DLL in use.
    EXPECT_EQ(library_.CanUnloadNow(), S_OK);
}

// Starts from a float type with the case's channel count, applies the change and asks both
// unconnected pins. S_FALSE is itself a success code, so the answers are compared exactly rather
// than with SUCCEEDED. The block size of 4 would suit mono float, while stereo needs 8.
TEST_F(SampleSynthTest, PinsAcceptFloatMonoAndStereoAt44100Only)
{
    struct Case {
        const char* name;
        WORD channels;
        void (*change)(FloatAudioType&);
        HRESULT expected;
    };
    const Case cases[] = {
        {"stereo", 2, [](FloatAudioType&) {}, S_OK},
        {"mono", 1, [](FloatAudioType&) {}, S_OK},
        {"float subtype", 2, [](FloatAudioType& t) { t.Type().subtype = MEDIASUBTYPE_IEEE_FLOAT; }, S_OK},
        {"three channels", 3, [](FloatAudioType&) {}, S_FALSE},
        {"16-bit PCM", 2, [](FloatAudioType& t) {
             t.Format().wFormatTag = WAVE_FORMAT_PCM;
             t.Format().wBitsPerSample = 16;
             // Two channels of two bytes, so the block size agrees with the other fields and
             // cannot be the reason for the refusal.
             t.Format().nBlockAlign = 4;
         }, S_FALSE},
        {"32-bit PCM", 2, [](FloatAudioType& t) { t.Format().wFormatTag = WAVE_FORMAT_PCM; }, S_FALSE},
        {"64-bit float", 2, [](FloatAudioType& t) {
             t.Format().wBitsPerSample = 64;
             t.Format().nBlockAlign = 16;
         }, S_FALSE},
        {"48000 Hz", 2, [](FloatAudioType& t) { t.Format().nSamplesPerSec = 48000; }, S_FALSE},
        {"block size of another layout", 2, [](FloatAudioType& t) { t.Format().nBlockAlign = 4; }, S_FALSE},
        {"PCM subtype", 2, [](FloatAudioType& t) { t.Type().subtype = MEDIASUBTYPE_PCM; }, S_FALSE},
        {"video", 2, [](FloatAudioType& t) { t.Type().majortype = MEDIATYPE_Video; }, S_FALSE},
        {"other format type", 2, [](FloatAudioType& t) { t.Type().formattype = FORMAT_VideoInfo; }, S_FALSE},
        {"short format block", 2, [](FloatAudioType& t) { t.Type().cbFormat = 14; }, S_FALSE},
        {"no format block", 2, [](FloatAudioType& t) { t.Type().pbFormat = nullptr; }, S_FALSE},
    };
    ComPtr<IBaseFilter> filter = Make(CLSID_SampleSynth);
    ASSERT_TRUE(filter);
    Pins pins = FindPins(filter.Get());
    for (const auto& c : cases) {
        FloatAudioType type(c.channels);
        c.change(type);
        EXPECT_EQ(pins.in->QueryAccept(type.Get()), c.expected) << "input, " << c.name;
        EXPECT_EQ(pins.out->QueryAccept(type.Get()), c.expected) << "output, " << c.name;
    }
}

// Covers each pairing of mono and stereo, and both inputs with the output type left open. The sink
// is read right after Push returns, without waiting, so a synth that queued its output for later
// would fail.
TEST_F(SampleSynthTest, ReceiveRendersAndDeliversDownstreamBeforeItReturns)
{
    struct Case {
        WORD in;
        WORD out;  // 0: the synth proposes
        WORD delivered;
    };
    for (const Case& c : {Case{2, 2, 2}, Case{1, 2, 2}, Case{2, 1, 1}, Case{1, 1, 1}, Case{1, 0, 1}, Case{2, 0, 2}}) {
        SCOPED_TRACE(testing::Message() << "in " << c.in << ", out " << c.out);
        ComPtr<IBaseFilter> synth = Make(CLSID_SampleSynth);
        ASSERT_TRUE(synth);
        Chain chain(synth);
        ASSERT_EQ(chain.Connect(c.in, c.out), S_OK);
        EXPECT_EQ(chain.Sink().Channels(), c.delivered);

        // Stopped, the synth refuses and delivers nothing.
        chain.RunPeers();
        // The peers already run, so the refusal comes from the synth's own state.
        EXPECT_EQ(chain.Push(64), VFW_E_WRONG_STATE);
        EXPECT_EQ(chain.Sink().samples, 0);

        EXPECT_EQ(synth->Run(0), S_OK);
        Play(synth.Get(), {NoteOn(69, 127)});
        ASSERT_EQ(chain.Push(256), S_OK);
        EXPECT_EQ(chain.Sink().samples, 1);
        ASSERT_EQ(chain.Sink().values.size(), 256u * c.delivered);
        EXPECT_GT(Peak(chain.Sink().values), 0.01f);
        if (c.delivered == 2) {
            // Values are interleaved, so each step of two is one frame, and its two channels must
            // match exactly.
            for (size_t i = 0; i < chain.Sink().values.size(); i += 2) {
                ASSERT_EQ(chain.Sink().values[i], chain.Sink().values[i + 1]) << "frame " << i / 2;
            }
        }
        // Longer than one output buffer: several samples, all delivered within the call.
        ASSERT_EQ(chain.Push(5000), S_OK);
        // The sink keeps adding up: 256 + 5000 frames are 5256, or 10512 values in stereo. At
        // least three samples means the first one plus two or more for the long push.
        EXPECT_EQ(chain.Sink().values.size(), 5256u * c.delivered);
        EXPECT_GE(chain.Sink().samples, 3);
        EXPECT_EQ(chain.Sink().foreignThreadSamples, 0);

        // A pin cannot be disconnected while its filter runs, so the chain stops first.
        chain.Stop();
        EXPECT_EQ(chain.SynthPins().out->Disconnect(), S_OK);
        EXPECT_EQ(chain.SynthPins().in->Disconnect(), S_OK);
    }
}

// Plays the same notes in two separate instances, one pushed through the graph and one rendered by
// call, and wants equal floats, not merely close ones. Both get the events at the same block
// borders and use the same block length, so timing cannot account for a difference.
TEST_F(SampleSynthTest, GraphAndDirectPathsRenderTheSameSignal)
{
    ComPtr<IBaseFilter> graphKind = Make(CLSID_SampleSynth);
    ComPtr<IBaseFilter> directKind = Make(CLSID_SampleSynthDirect);
    ASSERT_TRUE(graphKind && directKind);
    ComPtr<IDxiDirectRender> direct;
    ASSERT_EQ(directKind.As(IID_IDxiDirectRender, direct), S_OK);
    Chain chain(graphKind);
    ASSERT_EQ(chain.Connect(2, 2), S_OK);
    chain.Run();

    std::vector<float> directValues;
    // Four steps of 40 blocks with 256 frames give 40960 frames, or 81920 values for each path.
    // The last step releases the two notes still held.
    const std::vector<uint32_t> phrase[] = {{NoteOn(60, 100), NoteOn(64, 90)}, {NoteOff(60)}, {NoteOn(67, 127)}, {NoteOff(64), NoteOff(67)}};
    for (const auto& events : phrase) {
        Play(graphKind.Get(), events);
        Play(directKind.Get(), events);
        for (int block = 0; block < 40; ++block) {
            ASSERT_EQ(chain.Push(256), S_OK);
            float values[512];
            ASSERT_EQ(direct->Render(0, 0, values, 256), S_OK);
            directValues.insert(directValues.end(), values, values + 512);
        }
    }
    ASSERT_EQ(chain.Sink().values.size(), directValues.size());
    EXPECT_TRUE(chain.Sink().values == directValues);
    EXPECT_GT(Peak(directValues), 0.1f);
    EXPECT_LE(Peak(directValues), 1.0f);

    // After the last release the direct path falls silent.
    std::vector<float> tail(2 * 44100);
    // One second at 44100 Hz is given for the release to run out; the last 256 frames must then be
    // exactly zero, not just quiet.
    ASSERT_EQ(direct->Render(0, 0, tail.data(), 44100), S_OK);
    EXPECT_EQ(std::vector<float>(tail.end() - 512, tail.end()), std::vector<float>(512, 0.0f));

    struct Guard {
        float* out;
        LONG frames;
        HRESULT expected;
    };
    float one[2] = {7.0f, 7.0f};
    // A null buffer is an error only when frames are asked for; with 0 frames it passes. A
    // negative count is refused even with a good buffer.
    for (const Guard& g : {Guard{nullptr, 16, E_POINTER}, Guard{one, -1, E_INVALIDARG}, Guard{nullptr, 0, S_OK}, Guard{one, 0, S_OK}}) {
        EXPECT_EQ(direct->Render(0, 0, g.out, g.frames), g.expected) << g.frames;
    }
    // Neither the refused call nor the empty one may write into the buffer.
    EXPECT_EQ(one[0], 7.0f);
}

// The site and the queues live on the stack. A count of 1 after SetHostSite and after TakeEvents
// checks that the synth keeps no reference that would outlast them.
TEST_F(SampleSynthTest, EventSinkTakesTheHostSiteAndNotesDuringTheCall)
{
    ComPtr<IBaseFilter> filter = Make(CLSID_SampleSynthDirect);
    ASSERT_TRUE(filter);
    ComPtr<IDxiEventSink> sink;
    ComPtr<IDxiDirectRender> direct;
    ASSERT_EQ(filter.As(IID_IDxiEventSink, sink), S_OK);
    ASSERT_EQ(filter.As(IID_IDxiDirectRender, direct), S_OK);

    TestHostSite site;
    EXPECT_EQ(sink->SetHostSite(&site), S_OK);
    EXPECT_EQ(site.tempoMapQueries, 1);
    EXPECT_EQ(site.refCount, 1);
    EXPECT_EQ(sink->SetHostSite(nullptr), E_POINTER);
    EXPECT_EQ(sink->Method7(0), S_OK);
    EXPECT_EQ(sink->Method6(0, 0), S_OK);

    float block[512];
    EventQueue queue({NoteOn(69, 127)});
    EXPECT_EQ(sink->TakeEvents(0, &queue), S_OK);
    EXPECT_EQ(queue.countCalls, 1);
    EXPECT_EQ(queue.getAtCalls, 1);
    EXPECT_EQ(queue.refCount, 1);
    ASSERT_EQ(direct->Render(0, 0, block, 256), S_OK);
    EXPECT_GT(Peak(std::vector<float>(block, block + 512)), 0.01f);

    // A queue that claims far more than it holds costs bounded work and no crash.
    EventQueue liar({NoteOn(72, 127)});
    // Claims 2147483647 events but was given one; fewer than 100000 reads are allowed.
    liar.reportedCount = 0x7FFFFFFF;
    EXPECT_EQ(sink->TakeEvents(0, &liar), S_OK);
    EXPECT_LT(liar.getAtCalls, 100000);
    EXPECT_EQ(sink->TakeEvents(0, nullptr), E_POINTER);

    // Method 4 ends every note: after the release, silence.
    EXPECT_EQ(sink->Halt(), S_OK);
    std::vector<float> tail(2 * 44100);
    ASSERT_EQ(direct->Render(0, 0, tail.data(), 44100), S_OK);
    EXPECT_EQ(Peak(std::vector<float>(tail.end() - 512, tail.end())), 0.0f);
    EXPECT_EQ(sink->Method7(0), S_OK);
}

// State saved from the first instance is loaded into the second, which must then report the same
// parameters and save the same bytes. After that the second gets different parameters and is
// offered spoiled copies of the first state, so a load that applied some fields before failing
// would show.
TEST_F(SampleSynthTest, StateRoundTripsAndBytesItDoesNotUnderstandChangeNothing)
{
    ComPtr<IBaseFilter> first = Make(CLSID_SampleSynth);
    ComPtr<IBaseFilter> second = Make(CLSID_SampleSynth);
    ASSERT_TRUE(first && second);
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(first.As(IID_IPersistStream, persist), S_OK);

    ULARGE_INTEGER sizeMax = {};
    EXPECT_EQ(persist->GetSizeMax(&sizeMax), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    SynthParameters chosen;
    chosen.waveform = Waveform::Triangle;
    chosen.attackMs = 123;
    chosen.releaseMs = 4567;
    chosen.volumePercent = 42;
    SetParameters(first.Get(), chosen);
    EXPECT_EQ(persist->IsDirty(), S_OK);

    const std::vector<uint8_t> saved = SavedState(first.Get());
    EXPECT_EQ(saved.size(), sizeMax.QuadPart);
    EXPECT_EQ(persist->IsDirty(), S_OK) << "Save without clearing keeps the flag";
    ASSERT_EQ(LoadState(second.Get(), saved), S_OK);
    EXPECT_TRUE(ParametersOf(second.Get()) == chosen);
    EXPECT_EQ(SavedState(second.Get()), saved);

    // Trailing bytes after a whole record, as a host's block may carry, are ignored.
    std::vector<uint8_t> padded = saved;
    padded.resize(saved.size() + 100, 0);
    EXPECT_EQ(LoadState(second.Get(), padded), S_OK);

    struct Bad {
        const char* name;
        size_t offset;  // of the 32-bit word to spoil; past the end: truncate to this length
        uint32_t value;
    };
    // Offsets under 1000 overwrite four bytes of the record. From 1000 up, the excess is the
    // length to cut to, so 1000 + 23 leaves 23 bytes of a 24-byte record.
    const Bad cases[] = {
        {"wrong magic", 0, 0x12345678},
        {"newer version", 4, synth_state::kVersion + 1},
        {"version 0", 4, 0},
        {"waveform 4", 8, 4},
        {"attack 0 ms", 12, 0},
        {"attack too long", 12, SynthParameters::kMaxAttackMs + 1},
        {"release too short", 16, SynthParameters::kMinReleaseMs - 1},
        {"release too long", 16, 0xFFFFFFFF},
        {"volume above 100", 20, 101},
        {"one byte short", 1000 + 23, 0},
        {"magic only", 1000 + 4, 0},
        {"empty", 1000 + 0, 0},
    };
    SynthParameters other;
    other.waveform = Waveform::Square;
    SetParameters(second.Get(), other);
    // SetParameters raised the dirty flag and SavedState does not clear it, so loading the
    // instance's own state has to. Only from this start can the loop tell that a refused load
    // leaves the flag down.
    ASSERT_EQ(LoadState(second.Get(), SavedState(second.Get())), S_OK);  // clean
    for (const Bad& b : cases) {
        std::vector<uint8_t> bytes = saved;
        if (b.offset >= 1000) {
            bytes.resize(b.offset - 1000);
        } else {
            std::memcpy(bytes.data() + b.offset, &b.value, 4);
        }
        ComPtr<IPersistStream> target;
        second.As(IID_IPersistStream, target);
        EXPECT_TRUE(FAILED(LoadState(second.Get(), bytes))) << b.name;
        EXPECT_TRUE(ParametersOf(second.Get()) == other) << b.name;
        EXPECT_EQ(target->IsDirty(), S_FALSE) << b.name;
    }
    EXPECT_EQ(persist->Load(nullptr), E_POINTER);
    EXPECT_EQ(persist->GetSizeMax(nullptr), E_POINTER);
}

}  // namespace
