// CMemAllocator beside Wine's standard memory allocator: the same cases run on
// both, since a plug-in must not tell them apart. What it grants, when
// GetBuffer waits and what ends the wait, what its samples answer, and what a
// recording peer sees of a sample delivered through a link.
#include <gtest/gtest.h>

#include "ComTesting.h"
#include <vfwmsgs.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "CMemAllocator.h"
#include "MediaType.h"
#include "PassThroughFilter.h"
#include "RecordingSinkFilter.h"

namespace {

// Each row describes one allocator under test. The suite instantiated from kKinds runs every
// TEST_P case once per row: the fixture calls make for a fresh allocator, and the cases read the
// last two fields where the two allocators answer differently. The plain TEST cases at the end use
// only CMemAllocator, for its refusals, its reference counting and its guard bytes.
struct AllocatorKind {
    const char* name;
    ComPtr<IMemAllocator> (*make)();
    // Where Wine's allocator differs: it aligns only the start of its block,
    // and a GetBuffer it stops waiting at Decommit answers VFW_E_TIMEOUT.
    bool alignsEveryBuffer;
    // What a GetBuffer that is already waiting answers when Decommit ends its wait. A GetBuffer
    // called after Decommit is another case, for which both kinds must answer VFW_E_NOT_COMMITTED.
    HRESULT releasedWaiter;
};

// The constructor reports failure through hr, not by throwing, so a failure is turned into an
// empty pointer here, which SetUp's assertion then catches.
ComPtr<IMemAllocator> MakeOurs()
{
    HRESULT hr = S_OK;
    ComPtr<IMemAllocator> allocator(new CMemAllocator(L"test", nullptr, &hr), kAddRef);
    return SUCCEEDED(hr) ? allocator : ComPtr<IMemAllocator>();
}

const AllocatorKind kKinds[] = {
    {"standard", &MakeMemoryAllocator, false, VFW_E_TIMEOUT},
    {"ours", &MakeOurs, true, VFW_E_NOT_COMMITTED},
};

// Long enough that a GetBuffer which should wait has visibly not returned;
// nothing is timed against it.
constexpr DWORD kStillWaitingMs = 100;
// A woken GetBuffer returns at once; only one that never wakes reaches this,
// however busy the machine.
constexpr DWORD kWakeMs = 60000;

// Each case starts with an allocator of its own that has no properties and is not committed. The
// order is Grant, Commit, then Take: GetBuffer is refused before Commit.
class MemAllocator : public ::testing::TestWithParam<AllocatorKind> {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no case runs on an empty
    // allocator_.
    void SetUp() override
    {
        allocator_ = GetParam().make();
        ASSERT_TRUE(allocator_);
    }

    // The assertion returns from Grant only. The calling test records the failure but carries on
    // with its next line.
    void Grant(LONG count, LONG size, LONG align = 1, LONG prefix = 0)
    {
        ALLOCATOR_PROPERTIES wanted = {count, size, align, prefix};
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(S_OK, allocator_->SetProperties(&wanted, &actual));
    }
    // Without waiting by default, so a buffer that is missing shows as VFW_E_TIMEOUT and does not
    // hang the test. The reference GetBuffer hands over is adopted, not added to, so dropping the
    // result returns the buffer; a Take() whose result is ignored gives it back in the same
    // statement. When a failure is expected, raw stays null and the result is empty.
    ComPtr<IMediaSample> Take(DWORD flags = AM_GBF_NOWAIT, HRESULT expected = S_OK)
    {
        IMediaSample* raw = nullptr;
        EXPECT_EQ(expected, allocator_->GetBuffer(&raw, nullptr, nullptr, flags));
        return ComPtr<IMediaSample>(raw, kAdoptRef);
    }

    ComPtr<IMemAllocator> allocator_;
};

// A GetBuffer on a thread of its own, whose end the test can wait for.
class WaitingGetBuffer {
public:
    // The thread may run before the constructor ends, and it writes result_, sample_ and done_.
    // Members are initialised in declaration order, so thread_ has to stay the last one. The flags
    // are 0, which lets this GetBuffer wait.
    explicit WaitingGetBuffer(IMemAllocator* allocator)
        : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this, allocator] {
              result_ = allocator->GetBuffer(&sample_, nullptr, nullptr, 0);
              SetEvent(done_);
          })
    {
    }
    // Joining comes first because the thread still uses the members until it ends. The join lasts
    // until GetBuffer returns, so a buffer must come back or the allocator be decommitted before
    // this object goes out of scope. A sample that was obtained is returned here.
    ~WaitingGetBuffer()
    {
        thread_.join();
        if (sample_) sample_->Release();
        CloseHandle(done_);
    }
    // The event is manual-reset, so asking again after a true answer gives true again. Result and
    // Sample read plain fields, which hold the thread's answer only once this has returned true.
    bool Returned(DWORD ms) { return WaitForSingleObject(done_, ms) == WAIT_OBJECT_0; }
    HRESULT Result() const { return result_; }
    IMediaSample* Sample() const { return sample_; }

private:
    HANDLE done_;
    HRESULT result_ = E_FAIL;
    IMediaSample* sample_ = nullptr;
    std::thread thread_;
};

TEST_P(MemAllocator, GrantsTheCountSizeAlignmentAndPrefixAsked)
{
    // All rows go through the same allocator one after another, so each round has to end with its
    // samples returned and the allocator decommitted, or the next SetProperties would be refused.
    const ALLOCATOR_PROPERTIES cases[] = {
        {1, 8192, 1, 0}, {3, 1000, 16, 0}, {2, 2048, 64, 64}, {4, 256, 16, 16}, {2, 2048, 4096, 0},
    };
    for (const ALLOCATOR_PROPERTIES& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cBuffers << " x " << c.cbBuffer << ", align " << c.cbAlign
                                          << ", prefix " << c.cbPrefix);
        ALLOCATOR_PROPERTIES wanted = c;
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(S_OK, allocator_->SetProperties(&wanted, &actual));
        EXPECT_EQ(c.cBuffers, actual.cBuffers);
        // The size may be rounded up, while count, alignment and prefix must be granted exactly.
        // The pattern further down therefore covers only the size asked.
        EXPECT_GE(actual.cbBuffer, c.cbBuffer);
        EXPECT_EQ(c.cbAlign, actual.cbAlign);
        EXPECT_EQ(c.cbPrefix, actual.cbPrefix);
        ALLOCATOR_PROPERTIES read = {};
        EXPECT_EQ(S_OK, allocator_->GetProperties(&read));
        // ALLOCATOR_PROPERTIES is four LONGs with no padding, so comparing bytes compares exactly
        // the fields.
        EXPECT_EQ(0, std::memcmp(&read, &actual, sizeof read));
        ASSERT_EQ(S_OK, allocator_->Commit());

        std::vector<ComPtr<IMediaSample>> taken;
        for (LONG i = 0; i < c.cBuffers; ++i) taken.push_back(Take());
        // Exactly the count: one more is not there.
        Take(AM_GBF_NOWAIT, VFW_E_TIMEOUT);
        for (size_t i = 0; i < taken.size(); ++i) {
            ASSERT_TRUE(taken[i]);
            BYTE* data = nullptr;
            ASSERT_EQ(S_OK, taken[i]->GetPointer(&data));
            EXPECT_EQ(actual.cbBuffer, taken[i]->GetSize());
            if (i == 0 || GetParam().alignsEveryBuffer) {
                EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % static_cast<uintptr_t>(c.cbAlign)) << "buffer " << i;
            }
            // Prefix and data of each buffer are its own: a pattern written
            // into all of them survives.
            std::memset(data - c.cbPrefix, static_cast<int>(i + 1), static_cast<size_t>(c.cbPrefix + c.cbBuffer));
        }
        // Checked in a second loop, once every buffer is filled. With three buffers holding 1, 2
        // and 3, an overlap would leave some of a later buffer's value in an earlier one, which a
        // check straight after each write would miss.
        for (size_t i = 0; i < taken.size(); ++i) {
            BYTE* data = nullptr;
            taken[i]->GetPointer(&data);
            BYTE* end = data + c.cbBuffer;
            EXPECT_TRUE(std::all_of(data - c.cbPrefix, end, [&](BYTE b) { return b == i + 1; })) << "buffer " << i;
        }
        taken.clear();
        EXPECT_EQ(S_OK, allocator_->Decommit());
    }
}

TEST_P(MemAllocator, RefusesChangesWhileCommittedOrWithBuffersOutAndBuffersWhileDecommitted)
{
    // An address that is not null and is never followed: it shows that a refused GetBuffer clears
    // the caller's pointer. The flags are 0, so an allocator that is not committed must refuse at
    // once even where waiting is allowed.
    IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator_->GetBuffer(&sample, nullptr, nullptr, 0)) << "before Commit";
    EXPECT_EQ(nullptr, sample);

    Grant(1, 1024);
    ASSERT_EQ(S_OK, allocator_->Commit());
    ALLOCATOR_PROPERTIES wanted = {2, 2048, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, allocator_->SetProperties(&wanted, &actual));

    ComPtr<IMediaSample> out = Take();
    ASSERT_EQ(S_OK, allocator_->Decommit());
    // Decommit succeeds with a sample out, but the memory cannot be laid out anew until that
    // sample is back. The refusal thus changes from VFW_E_ALREADY_COMMITTED to
    // VFW_E_BUFFERS_OUTSTANDING.
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, allocator_->SetProperties(&wanted, &actual));
    sample = reinterpret_cast<IMediaSample*>(1);
    EXPECT_EQ(VFW_E_NOT_COMMITTED, allocator_->GetBuffer(&sample, nullptr, nullptr, 0)) << "after Decommit";
    EXPECT_EQ(nullptr, sample);

    // The buffer out across the decommit stays the holder's until it lets go.
    BYTE* data = nullptr;
    ASSERT_EQ(S_OK, out->GetPointer(&data));
    std::memset(data, 0x5A, 1024);
    out.Reset();
    EXPECT_EQ(S_OK, allocator_->SetProperties(&wanted, &actual));
    ASSERT_EQ(S_OK, allocator_->Commit());
    EXPECT_TRUE(Take());
}

TEST_P(MemAllocator, GetBufferWaitsWhileEveryBufferIsOutUntilOneComesBack)
{
    Grant(2, 512);
    ASSERT_EQ(S_OK, allocator_->Commit());
    ComPtr<IMediaSample> first = Take();
    ComPtr<IMediaSample> second = Take();
    // Kept only to compare addresses. Since first stays held to the end of the test, the buffer
    // from second is the only one the waiter can be given.
    IMediaSample* returned = second.Get();
    {
        WaitingGetBuffer waiter(allocator_.Get());
        EXPECT_FALSE(waiter.Returned(kStillWaitingMs)) << "returned with every buffer out";
        second.Reset();
        ASSERT_TRUE(waiter.Returned(kWakeMs)) << "not woken by the returned buffer";
        EXPECT_EQ(S_OK, waiter.Result());
        EXPECT_EQ(returned, waiter.Sample());
    }
    EXPECT_TRUE(first);
}

TEST_P(MemAllocator, DecommitReleasesAWaitingGetBuffer)
{
    Grant(1, 512);
    ASSERT_EQ(S_OK, allocator_->Commit());
    ComPtr<IMediaSample> held = Take();
    // held is never returned while the waiter waits, so only Decommit can wake it. The check that
    // it has not returned also gives the thread time to get into its wait, where releasedWaiter
    // applies.
    WaitingGetBuffer waiter(allocator_.Get());
    EXPECT_FALSE(waiter.Returned(kStillWaitingMs));
    EXPECT_EQ(S_OK, allocator_->Decommit());
    ASSERT_TRUE(waiter.Returned(kWakeMs)) << "still waiting after Decommit";
    EXPECT_EQ(GetParam().releasedWaiter, waiter.Result());
    EXPECT_EQ(nullptr, waiter.Sample());
}

TEST_P(MemAllocator, AFreeBufferIsTakenAgainWithoutWaiting)
{
    Grant(1, 512);
    ASSERT_EQ(S_OK, allocator_->Commit());
    IMediaSample* identity = nullptr;
    for (int i = 0; i < 100; ++i) {
        // The sample goes back at the end of each pass. If any return failed to free the one
        // buffer, the next Take would answer VFW_E_TIMEOUT.
        ComPtr<IMediaSample> sample = Take();
        ASSERT_TRUE(sample) << i;
        if (i == 0) identity = sample.Get();
        EXPECT_EQ(identity, sample.Get()) << "the one buffer again";
    }
}

TEST_P(MemAllocator, ANewSampleCarriesNothingAndAReturnedOneForgetsWhatItCarried)
{
    Grant(1, 2048);
    ASSERT_EQ(S_OK, allocator_->Commit());
    FloatAudioType mono(1);
    // With a single buffer, round 1 gets the sample that round 0 filled in, and it must pass the
    // same checks as a new one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "new" : "returned");
        ComPtr<IMediaSample> sample = Take();
        ASSERT_TRUE(sample);
        REFERENCE_TIME start = 0, stop = 0;
        EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, sample->GetTime(&start, &stop));
        LONGLONG mediaStart = 0, mediaStop = 0;
        EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, sample->GetMediaTime(&mediaStart, &mediaStop));
        EXPECT_EQ(S_FALSE, sample->IsSyncPoint());
        EXPECT_EQ(S_FALSE, sample->IsPreroll());
        EXPECT_EQ(S_FALSE, sample->IsDiscontinuity());
        // Set to a non-null value so that the check below proves S_FALSE comes with the pointer
        // cleared.
        AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
        EXPECT_EQ(S_FALSE, sample->GetMediaType(&type));
        EXPECT_EQ(nullptr, type);
        ComPtr<IMediaSample2> sample2;
        ASSERT_EQ(S_OK, sample.As(IID_IMediaSample2, sample2));
        AM_SAMPLE2_PROPERTIES props = {};
        ASSERT_EQ(S_OK, sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
        // The splice point bit is left out of the check; every other flag must be clear.
        EXPECT_EQ(0u, props.dwSampleFlags & ~AM_SAMPLE_SPLICEPOINT);
        EXPECT_EQ(nullptr, props.pMediaType);
        EXPECT_EQ(2048, props.cbBuffer);

        // Everything a holder can set, before the sample goes back.
        start = 100;
        stop = 200;
        EXPECT_EQ(S_OK, sample->SetTime(&start, &stop));
        mediaStart = 5;
        mediaStop = 12;
        EXPECT_EQ(S_OK, sample->SetMediaTime(&mediaStart, &mediaStop));
        EXPECT_EQ(S_OK, sample->SetSyncPoint(TRUE));
        EXPECT_EQ(S_OK, sample->SetPreroll(TRUE));
        EXPECT_EQ(S_OK, sample->SetDiscontinuity(TRUE));
        EXPECT_EQ(S_OK, sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(mono.Get())));
        // One byte more than the 2048 of the buffer is refused, while 100 is accepted and read
        // back.
        EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, sample->SetActualDataLength(2049));
        EXPECT_EQ(S_OK, sample->SetActualDataLength(100));
        EXPECT_EQ(100, sample->GetActualDataLength());
        EXPECT_EQ(S_OK, sample->GetTime(&start, &stop));
        EXPECT_EQ(200, stop);
        ASSERT_EQ(S_OK, sample->GetMediaType(&type));
        EXPECT_TRUE(MediaTypesEqual(*mono.Get(), *type));
        // GetMediaType hands the caller a copy, which the caller has to free.
        DeleteMediaType(type);
    }
}

// The allocator agreed for a link, its samples delivered to a recording peer.
TEST_P(MemAllocator, ARecordingPeerSeesWhatTheSampleCarries)
{
    auto* upstream = new PassThroughFilter;
    ComPtr<IBaseFilter> upstreamRef(upstream, kAddRef);
    auto* sink = new RecordingSinkFilter;
    ComPtr<IBaseFilter> sinkRef(sink, kAddRef);
    // The offer and the buffer size must be in place before Connect, because the allocator is
    // agreed while the pins connect.
    sink->offeredAllocator = allocator_;
    upstream->bufferBytes = 2048;
    FloatAudioType stereo(2);
    ASSERT_EQ(S_OK, upstream->Output()->Connect(sink->Input(), stereo.Get()));
    EXPECT_EQ(allocator_.Get(), upstream->Output()->Allocator()) << "the peer's allocator was taken";
    // The receiver runs first, so it is ready before upstream can deliver anything.
    ASSERT_EQ(S_OK, sink->Run(0));
    ASSERT_EQ(S_OK, upstream->Run(0)) << "commits the allocator";

    FloatAudioType mono(1);
    for (int block = 0; block < 3; ++block) {
        IMediaSample* raw = nullptr;
        ASSERT_EQ(S_OK, upstream->Output()->GetDeliveryBuffer(&raw, nullptr, nullptr, 0)) << block;
        ComPtr<IMediaSample> sample(raw, kAdoptRef);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        auto* values = reinterpret_cast<float*>(data);
        // Every block has different values: value 3 of block 1 is 1003 / 4096. Dividing such small
        // whole numbers by a power of two is exact in a float, so the comparison below can ask for
        // equality.
        for (int i = 0; i < 256; ++i) values[i] = static_cast<float>(block * 1000 + i) / 4096.0f;
        REFERENCE_TIME start = block * 100, stop = block * 100 + 50;
        sample->SetTime(&start, &stop);
        // Only the last block carries a type, so the recorder must see S_OK for block 2 and
        // S_FALSE for blocks 0 and 1.
        if (block == 2) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(mono.Get()));
        sample->SetActualDataLength(256 * 4);
        EXPECT_EQ(S_OK, upstream->Output()->Deliver(sample.Get()));
    }

    ASSERT_EQ(3u, sink->received.size());
    for (int block = 0; block < 3; ++block) {
        const ReceivedSample& seen = sink->received[static_cast<size_t>(block)];
        SCOPED_TRACE(block);
        EXPECT_EQ(2048, seen.size);
        EXPECT_EQ(1024, seen.actualLength);
        EXPECT_EQ(S_OK, seen.timeResult);
        ASSERT_EQ(256u, seen.values.size());
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(static_cast<float>(block * 1000 + i) / 4096.0f, seen.values[static_cast<size_t>(i)]) << i;
        }
        EXPECT_EQ(block == 2 ? S_OK : S_FALSE, seen.typeResult);
    }
    // The link was connected as stereo; one channel here shows that the recorded format is the
    // sample's own.
    EXPECT_EQ(1u, reinterpret_cast<const WAVEFORMATEX*>(sink->received[2].format.data())->nChannels);
    // Every sample went back: the one buffer is free again.
    Take();

    upstream->Stop();
    sink->Stop();
    // Each pin's Disconnect ends only its own side of the link, so both are called.
    upstream->Output()->Disconnect();
    sink->Input()->Disconnect();
    sink->offeredAllocator.Reset();
}

// The kind's name ends the test name, as in
// BothAllocators/MemAllocator.DecommitReleasesAWaitingGetBuffer/ours. gtest wants these names
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothAllocators, MemAllocator, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<AllocatorKind>& kind) { return kind.param.name; });

// What the two may differ in, and where ours is stricter.
TEST(OurMemAllocator, RefusesWhatItCannotGrant)
{
    ComPtr<IMemAllocator> allocator = MakeOurs();
    ASSERT_TRUE(allocator);
    ALLOCATOR_PROPERTIES actual = {};
    const struct {
        const char* name;
        ALLOCATOR_PROPERTIES wanted;
        HRESULT result;
    } refused[] = {
        {"alignment 0", {1, 1024, 0, 0}, VFW_E_BADALIGN},
        {"alignment not a power of two", {1, 1024, 3, 0}, VFW_E_BADALIGN},
        {"negative count", {-1, 512, 1, 0}, E_INVALIDARG},
        {"negative size", {1, -512, 1, 0}, E_INVALIDARG},
        {"negative prefix", {1, 512, 1, -4}, E_INVALIDARG},
        {"a gigabyte", {1024, 1 << 20, 1, 0}, E_OUTOFMEMORY},
    };
    for (const auto& r : refused) {
        ALLOCATOR_PROPERTIES wanted = r.wanted;
        EXPECT_EQ(r.result, allocator->SetProperties(&wanted, &actual)) << r.name;
    }
    ALLOCATOR_PROPERTIES wanted = {0, 512, 1, 0};
    ASSERT_EQ(S_OK, allocator->SetProperties(&wanted, &actual));
    EXPECT_EQ(1, actual.cBuffers) << "no buffer at all would make every GetBuffer wait for ever";
    EXPECT_EQ(E_POINTER, allocator->SetProperties(nullptr, &actual));
    // The allocator is not committed here, so E_POINTER also shows that the pointer is checked
    // before the state.
    EXPECT_EQ(E_POINTER, allocator->GetBuffer(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(VFW_E_SIZENOTSET, MakeOurs()->Commit());
}

TEST(OurMemAllocator, ABufferOutKeepsItsAllocator)
{
    ComPtr<IMemAllocator> allocator = MakeOurs();
    ALLOCATOR_PROPERTIES wanted = {1, 512, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    ASSERT_EQ(S_OK, allocator->SetProperties(&wanted, &actual));
    ASSERT_EQ(S_OK, allocator->Commit());
    const ULONG before = RefCount(allocator.Get());
    IMediaSample* raw = nullptr;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&raw, nullptr, nullptr, 0));
    ComPtr<IMediaSample> sample(raw, kAdoptRef);
    EXPECT_EQ(before + 1, RefCount(allocator.Get()));
    allocator->Decommit();
    allocator.Reset();
    // The allocator ends with the sample's return, not before.
    BYTE* data = nullptr;
    ASSERT_EQ(S_OK, sample->GetPointer(&data));
    std::memset(data, 0, 512);
    // Detach hands over the reference without releasing it, so the count Release returns can be
    // read: 0 means this was the last one.
    EXPECT_EQ(0u, sample.Detach()->Release());
}

TEST(OurMemAllocator, TakesBackOnlyItsOwnSamplesThatAreOut)
{
    ComPtr<IMemAllocator> allocator = MakeOurs();
    ComPtr<IMemAllocator> other = MakeOurs();
    ALLOCATOR_PROPERTIES wanted = {1, 512, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    for (IMemAllocator* a : {allocator.Get(), other.Get()}) {
        ASSERT_EQ(S_OK, a->SetProperties(&wanted, &actual));
        ASSERT_EQ(S_OK, a->Commit());
    }
    IMediaSample* raw = nullptr;
    ASSERT_EQ(S_OK, other->GetBuffer(&raw, nullptr, nullptr, 0));
    ComPtr<IMediaSample> foreign(raw, kAdoptRef);
    EXPECT_EQ(E_INVALIDARG, allocator->ReleaseBuffer(foreign.Get()));
    EXPECT_EQ(E_POINTER, allocator->ReleaseBuffer(nullptr));

    ASSERT_EQ(S_OK, allocator->GetBuffer(&raw, nullptr, nullptr, 0));
    ComPtr<IMediaSample> mine(raw, kAdoptRef);
    IMediaSample* identity = mine.Get();
    mine.Reset();
    // Back already: a second return of it changes nothing.
    EXPECT_EQ(E_INVALIDARG, allocator->ReleaseBuffer(identity));
    ASSERT_EQ(S_OK, allocator->GetBuffer(&raw, nullptr, nullptr, AM_GBF_NOWAIT));
    ComPtr<IMediaSample> again(raw, kAdoptRef);
    EXPECT_EQ(identity, again.Get());
    IMediaSample* none = nullptr;
    // Had the second return put the sample on the free list twice, this call would hand out a
    // buffer that again still holds.
    EXPECT_EQ(VFW_E_TIMEOUT, allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT)) << "handed out once only";
}

// A writer that runs past its buffer: a little, into the guard behind it,
// which tells how far and is armed again; further, past the last buffer's
// guard, into no memory at all.
TEST(OurMemAllocator, TellsHowFarPastItsBufferASampleWasWritten)
{
    HRESULT hr = S_OK;
    // BytesPastEnd is called through the class pointer, while the ComPtr keeps the object alive.
    auto* typed = new CMemAllocator(L"test", nullptr, &hr);
    ComPtr<IMemAllocator> allocator(typed, kAddRef);
    const struct {
        const char* name;
        ALLOCATOR_PROPERTIES wanted;
    } layouts[] = {
        {"one page-sized buffer", {1, 4096, 1, 0}},
        {"three odd-sized buffers, aligned, with a prefix", {3, 1001, 16, 8}},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ALLOCATOR_PROPERTIES wanted = layout.wanted;
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(S_OK, allocator->SetProperties(&wanted, &actual));
        ASSERT_EQ(S_OK, allocator->Commit());
        std::vector<ComPtr<IMediaSample>> samples;
        for (LONG i = 0; i < wanted.cBuffers; ++i) {
            IMediaSample* raw = nullptr;
            ASSERT_EQ(S_OK, allocator->GetBuffer(&raw, nullptr, nullptr, AM_GBF_NOWAIT));
            samples.emplace_back(raw, kAdoptRef);
        }
        for (LONG i = 0; i < wanted.cBuffers; ++i) {
            BYTE* data = nullptr;
            ASSERT_EQ(S_OK, samples[i]->GetPointer(&data));
            // The size is read from the sample, since the guard begins after the granted size,
            // which may exceed the one asked.
            const LONG size = samples[i]->GetSize();
            std::memset(data, 0x7F, static_cast<size_t>(size));
            EXPECT_EQ(0, typed->BytesPastEnd(samples[i].Get())) << "the whole buffer is the writer's";
            std::memset(data + size, 0, 16);
            EXPECT_EQ(16, typed->BytesPastEnd(samples[i].Get())) << "buffer " << i;
            EXPECT_EQ(0, typed->BytesPastEnd(samples[i].Get())) << "armed again";
            // Flipping a bit changes the byte whatever the guard holds. One altered byte at the
            // far end gives kGuardBytes, so the answer is the distance to the furthest change, not
            // the number of changed bytes.
            data[size + CMemAllocator::kGuardBytes - 1] ^= 1;
            EXPECT_EQ(CMemAllocator::kGuardBytes, typed->BytesPastEnd(samples[i].Get()));
        }
        BYTE* last = nullptr;
        ASSERT_EQ(S_OK, samples.back()->GetPointer(&last));
        MEMORY_BASIC_INFORMATION beyond = {};
        // Within what the alignment leaves over.
        BYTE* const past = last + samples.back()->GetSize() + CMemAllocator::kGuardBytes + wanted.cbAlign - 1;
        ASSERT_NE(0u, VirtualQuery(past, &beyond, sizeof beyond));
        EXPECT_NE(static_cast<DWORD>(MEM_COMMIT), beyond.State) << "a write past the last guard faults";
        samples.clear();
        EXPECT_EQ(S_OK, allocator->Decommit());
    }
    ComPtr<IMemAllocator> other = MakeOurs();
    ALLOCATOR_PROPERTIES wanted = {1, 512, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    ASSERT_EQ(S_OK, other->SetProperties(&wanted, &actual));
    ASSERT_EQ(S_OK, other->Commit());
    IMediaSample* raw = nullptr;
    ASSERT_EQ(S_OK, other->GetBuffer(&raw, nullptr, nullptr, 0));
    ComPtr<IMediaSample> foreign(raw, kAdoptRef);
    BYTE* data = nullptr;
    ASSERT_EQ(S_OK, foreign->GetPointer(&data));
    std::memset(data + 512, 0, 16);
    // The answer is 0 although 16 bytes were written behind that buffer, so 0 says nothing about a
    // sample from elsewhere.
    EXPECT_EQ(0, typed->BytesPastEnd(foreign.Get())) << "another allocator's sample is not looked at";
    EXPECT_EQ(0, typed->BytesPastEnd(nullptr));
}

} // namespace
