// HostBufferSample: times, flags, lengths, the properties record, types,
// counting and the interfaces it answers.
#include <gtest/gtest.h>

#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "ComTesting.h"
#include "ExpectInterfaces.h"
#include "MediaType.h"
#include "endpoints/HostBufferSample.h"

namespace {

// A sample with one reference held by the test, released at the end.
class SampleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new sample starts with a count of zero, so the AddRef that follows makes the test's
        // single reference.
        sample_ = new HostBufferSample(L"", nullptr, block_, sizeof block_);
        sample_->AddRef();
    }
    // A result of 0 shows that the test leaked no reference. The sample ends itself on this call,
    // so nothing deletes it.
    void TearDown() override { EXPECT_EQ(0u, sample_->Release()); }

    AM_SAMPLE2_PROPERTIES Read()
    {
        AM_SAMPLE2_PROPERTIES record = {};
        EXPECT_EQ(S_OK, sample_->GetProperties(sizeof record, reinterpret_cast<BYTE*>(&record)));
        return record;
    }

    // The sample works on this memory directly and keeps no copy: GetPointer returns this very
    // address. It has to outlive the sample, which TearDown releases while the fixture still
    // exists.
    BYTE block_[2048] = {};
    HostBufferSample* sample_ = nullptr;
};

TEST_F(SampleTest, NewSampleHasNothingSet)
{
    // The 7s are markers: start must still be 7 after the failed GetTime, so a refused call leaves
    // the caller's value alone.
    REFERENCE_TIME start = 7, end = 7;
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, sample_->GetTime(&start, &end));
    EXPECT_EQ(7, start);
    LONGLONG mediaStart = 0, mediaEnd = 0;
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, sample_->GetMediaTime(&mediaStart, &mediaEnd));
    // Starting from a non-null junk pointer proves that GetMediaType writes null when it answers
    // S_FALSE.
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(S_FALSE, sample_->GetMediaType(&type));
    EXPECT_EQ(nullptr, type);
    EXPECT_EQ(S_FALSE, sample_->IsSyncPoint());
    EXPECT_EQ(S_FALSE, sample_->IsPreroll());
    EXPECT_EQ(S_FALSE, sample_->IsDiscontinuity());
    BYTE* pointer = nullptr;
    EXPECT_EQ(S_OK, sample_->GetPointer(&pointer));
    EXPECT_EQ(block_, pointer);
    EXPECT_EQ(2048, sample_->GetSize());
    // The valid length starts out as the full block size, not as zero.
    EXPECT_EQ(2048, sample_->GetActualDataLength());
    const AM_SAMPLE2_PROPERTIES record = Read();
    EXPECT_EQ(0u, record.dwSampleFlags);
    EXPECT_EQ(0u, record.dwTypeSpecificFlags);
    EXPECT_EQ(0u, record.dwStreamId);
}

TEST_F(SampleTest, TimesFollowTheGivenEnds)
{
    struct Case {
        const char* name;
        bool giveStart, giveEnd;
        HRESULT expected;
        REFERENCE_TIME start, end;
    };
    // With only a start time, GetTime succeeds with a distinct code and reports an end one unit
    // later, 1000 giving 1001. With neither time it fails and leaves both markers at -1.
    const Case cases[] = {
        {"start and end", true, true, S_OK, 1000, 2000},
        {"start only", true, false, VFW_S_NO_STOP_TIME, 1000, 1001},
        {"neither", false, false, VFW_E_SAMPLE_TIME_NOT_SET, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        REFERENCE_TIME setStart = 1000, setEnd = 2000;
        sample_->SetTime(&setStart, &setEnd); // an earlier stop time must not leak through
        EXPECT_EQ(S_OK, sample_->SetTime(c.giveStart ? &setStart : nullptr, c.giveEnd ? &setEnd : nullptr));
        REFERENCE_TIME start = -1, end = -1;
        EXPECT_EQ(c.expected, sample_->GetTime(&start, &end));
        EXPECT_EQ(c.start, start);
        EXPECT_EQ(c.end, end);
    }
}

TEST_F(SampleTest, MediaTimes)
{
    LONGLONG start = 5, end = 12;
    EXPECT_EQ(S_OK, sample_->SetMediaTime(&start, &end));
    LONGLONG gotStart = 0, gotEnd = 0;
    EXPECT_EQ(S_OK, sample_->GetMediaTime(&gotStart, &gotEnd));
    EXPECT_EQ(5, gotStart);
    EXPECT_EQ(12, gotEnd);
    // Negative distances survive the 32-bit delta.
    start = 100, end = 40;
    // The distance here is 40 - 100 = -60, so the end has to come back as 100 - 60 = 40. Losing
    // the sign would put it far beyond the start.
    EXPECT_EQ(S_OK, sample_->SetMediaTime(&start, &end));
    EXPECT_EQ(S_OK, sample_->GetMediaTime(&gotStart, &gotEnd));
    EXPECT_EQ(40, gotEnd);

    // One null pointer alone is refused, while two null pointers are the way to clear the media
    // times.
    EXPECT_EQ(E_POINTER, sample_->SetMediaTime(&start, nullptr));
    EXPECT_EQ(S_OK, sample_->GetMediaTime(&gotStart, &gotEnd)) << "a refused call keeps the times";
    EXPECT_EQ(S_OK, sample_->SetMediaTime(nullptr, nullptr));
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, sample_->GetMediaTime(&gotStart, &gotEnd));
}

TEST_F(SampleTest, FlagsAreIndependent)
{
    struct Flag {
        const char* name;
        // The calling convention is part of the member pointer's type, so it must match the one
        // the COM methods are declared with.
        HRESULT (STDMETHODCALLTYPE HostBufferSample::*set)(BOOL);
        HRESULT (STDMETHODCALLTYPE HostBufferSample::*is)();
        DWORD bit;
    };
    const Flag flags[] = {
        {"sync point", &HostBufferSample::SetSyncPoint, &HostBufferSample::IsSyncPoint, AM_SAMPLE_SPLICEPOINT},
        {"preroll", &HostBufferSample::SetPreroll, &HostBufferSample::IsPreroll, AM_SAMPLE_PREROLL},
        {"discontinuity", &HostBufferSample::SetDiscontinuity, &HostBufferSample::IsDiscontinuity,
         AM_SAMPLE_DATADISCONTINUITY},
    };
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.name);
        // 42 stands for a true BOOL other than TRUE: a nonzero value must set the flag, and the
        // getter still answers plain S_OK.
        EXPECT_EQ(S_OK, (sample_->*f.set)(42));
        EXPECT_EQ(S_OK, (sample_->*f.is)());
        // The whole flag word is compared, so a bit left over from the previous flag would fail
        // here. That is why each pass ends by clearing its own flag.
        EXPECT_EQ(f.bit, Read().dwSampleFlags);
        for (const Flag& other : flags) {
            if (&other != &f) {
                EXPECT_EQ(S_FALSE, (sample_->*other.is)()) << other.name;
            }
        }
        EXPECT_EQ(S_OK, (sample_->*f.set)(FALSE));
        EXPECT_EQ(S_FALSE, (sample_->*f.is)());
    }
}

TEST_F(SampleTest, ActualLengthStaysWithinTheBlock)
{
    struct Case {
        LONG length;
        HRESULT expected;
        LONG after;
    };
    // The cases share one sample and their order matters. 2049 is refused and leaves the initial
    // 2048. The -1 is refused too and leaves the 2048 set just before it, not the 0 from the
    // second case.
    const Case cases[] = {{2049, VFW_E_BUFFER_OVERFLOW, 2048},
                          {0, S_OK, 0},
                          {2048, S_OK, 2048},
                          {-1, VFW_E_BUFFER_OVERFLOW, 2048},
                          {100, S_OK, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(c.expected, sample_->SetActualDataLength(c.length));
        EXPECT_EQ(c.after, sample_->GetActualDataLength());
    }
}

TEST_F(SampleTest, SetPointerAttachesAndDetaches)
{
    float values[4] = {};
    // Four floats make 16 bytes. Attaching a block also resets the valid length to its full size,
    // so both getters report 16.
    EXPECT_EQ(S_OK, sample_->SetPointer(reinterpret_cast<BYTE*>(values), sizeof values));
    BYTE* pointer = nullptr;
    sample_->GetPointer(&pointer);
    EXPECT_EQ(reinterpret_cast<BYTE*>(values), pointer);
    EXPECT_EQ(16, sample_->GetSize());
    EXPECT_EQ(16, sample_->GetActualDataLength());
    // Detaching leaves no pointer and a size of 0, so even a length of 1 is an overflow
    // afterwards.
    EXPECT_EQ(S_OK, sample_->SetPointer(nullptr, 0));
    sample_->GetPointer(&pointer);
    EXPECT_EQ(nullptr, pointer);
    EXPECT_EQ(0, sample_->GetSize());
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, sample_->SetActualDataLength(1));
}

TEST_F(SampleTest, MediaTypeIsADeepCopy)
{
    FloatAudioType audio(2);
    EXPECT_EQ(S_OK, sample_->SetMediaType(&audio.Type()));
    audio.Format().nChannels = 9; // the sample must not see later changes

    AM_MEDIA_TYPE* first = nullptr;
    AM_MEDIA_TYPE* second = nullptr;
    ASSERT_EQ(S_OK, sample_->GetMediaType(&first));
    ASSERT_EQ(S_OK, sample_->GetMediaType(&second));
    // Two calls must give two separate types with separate format blocks, because each caller
    // frees its own with DeleteMediaType.
    EXPECT_NE(first, second);
    EXPECT_NE(first->pbFormat, second->pbFormat);
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, first->majortype));
    ASSERT_EQ(sizeof(WAVEFORMATEX), first->cbFormat);
    EXPECT_EQ(2, reinterpret_cast<WAVEFORMATEX*>(first->pbFormat)->nChannels);
    DeleteMediaType(first);
    DeleteMediaType(second);
    // Holding a type shows in the record as the type-changed bit. Passing null below drops the
    // type and the bit together.
    EXPECT_EQ(AM_SAMPLE_TYPECHANGED, Read().dwSampleFlags);

    EXPECT_EQ(S_OK, sample_->SetMediaType(nullptr));
    EXPECT_EQ(S_FALSE, sample_->GetMediaType(&first));
    EXPECT_EQ(0u, Read().dwSampleFlags);
}

// The source gives its sample the link's type on every block: an unchanged
// type keeps the copy held (no task memory per block), while the sample still
// carries it; anything that differs, even in the held copy, is copied anew.
TEST_F(SampleTest, TheSameTypeAgainKeepsTheHeldCopy)
{
    FloatAudioType stereo(2);
    ASSERT_EQ(S_OK, sample_->SetMediaType(&stereo.Type()));
    // The record lends the address of the sample's held copy, so comparing addresses tells whether
    // the copy was kept or replaced. It must not be freed here.
    AM_MEDIA_TYPE* held = Read().pMediaType;
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(S_OK, sample_->SetMediaType(&stereo.Type()));
    EXPECT_EQ(held, Read().pMediaType);

    // A receiver hid the type: it is carried again, still the same copy.
    AM_SAMPLE2_PROPERTIES record = Read();
    // The record still contains the held pointer, but with the bit cleared SetProperties only
    // hides the type and keeps the copy.
    record.dwSampleFlags = 0;
    ASSERT_EQ(S_OK, sample_->SetProperties(sizeof record, reinterpret_cast<BYTE*>(&record)));
    EXPECT_EQ(S_OK, sample_->SetMediaType(&stereo.Type()));
    EXPECT_EQ(AM_SAMPLE_TYPECHANGED, Read().dwSampleFlags & AM_SAMPLE_TYPECHANGED);
    EXPECT_EQ(held, Read().pMediaType);

    // A receiver wrote into the copy it was lent: the next block has the link's type again.
    reinterpret_cast<WAVEFORMATEX*>(held->pbFormat)->nChannels = 7;
    // The given type is compared with what the held copy contains now: 7 channels against 2
    // differ, so a new copy is made. The old address may be dead from here on and is not used
    // again.
    EXPECT_EQ(S_OK, sample_->SetMediaType(&stereo.Type()));
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(S_OK, sample_->GetMediaType(&type));
    EXPECT_TRUE(MediaTypesEqual(stereo.Type(), *type));
    DeleteMediaType(type);

    FloatAudioType mono(1);
    EXPECT_EQ(S_OK, sample_->SetMediaType(&mono.Type()));
    ASSERT_EQ(S_OK, sample_->GetMediaType(&type));
    EXPECT_EQ(1, reinterpret_cast<WAVEFORMATEX*>(type->pbFormat)->nChannels);
    DeleteMediaType(type);
}

TEST_F(SampleTest, MediaTypeHoldsItsUnknown)
{
    // The allocator is only a convenient COM object whose reference count can be watched; no
    // buffers are asked of it.
    ComPtr<IMemAllocator> unknown = MakeMemoryAllocator();
    ASSERT_TRUE(unknown);
    FloatAudioType audio(1);
    audio.Type().pUnk = unknown.Get();
    // The count is read after pUnk has been filled in, so the one extra reference below can only
    // come from the sample's copy of the type.
    const ULONG before = RefCount(unknown.Get());
    sample_->SetMediaType(&audio.Type());
    EXPECT_EQ(before + 1, RefCount(unknown.Get()));
    sample_->SetMediaType(nullptr);
    EXPECT_EQ(before, RefCount(unknown.Get()));
}

TEST_F(SampleTest, GetPropertiesWritesOnlyTheAskedLength)
{
    REFERENCE_TIME start = 10, stop = 20;
    sample_->SetTime(&start, &stop);
    LONGLONG mediaStart = 1, mediaEnd = 2;
    sample_->SetMediaTime(&mediaStart, &mediaEnd);
    sample_->SetActualDataLength(100);

    struct Case {
        DWORD size;
        DWORD written;
    };
    // The full record is 48 bytes with 4-byte pointers. Shorter sizes cut it off at exactly that
    // byte, even inside the last field as 47 does, and a size of 100 is capped at 48.
    const Case cases[] = {{0, 0}, {4, 4}, {12, 12}, {47, 47}, {48, 48}, {100, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        BYTE out[100];
        // The fill pattern makes a write past the expected length visible: every byte from
        // c.written to the end must still be 0xCD.
        std::memset(out, 0xCD, sizeof out);
        EXPECT_EQ(S_OK, sample_->GetProperties(c.size, out));
        for (DWORD i = c.written; i < sizeof out; ++i)
            ASSERT_EQ(0xCD, out[i]) << "byte " << i;
        // Below 4 bytes the length field itself is incomplete. From 4 on, cbData must tell how
        // many bytes were written, such as 12 for a size of 12 but 48 for a size of 100.
        if (c.written >= 4) {
            AM_SAMPLE2_PROPERTIES record = {};
            std::memcpy(&record, out, c.written);
            EXPECT_EQ(c.written, record.cbData);
        }
    }
    const AM_SAMPLE2_PROPERTIES record = Read();
    EXPECT_EQ(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID, record.dwSampleFlags) << "media-time bit is private";
    EXPECT_EQ(100, record.lActual);
    EXPECT_EQ(10, record.tStart);
    EXPECT_EQ(20, record.tStop);
    EXPECT_EQ(block_, record.pbBuffer);
    EXPECT_EQ(2048, record.cbBuffer);
    EXPECT_EQ(nullptr, record.pMediaType);
    EXPECT_EQ(E_POINTER, sample_->GetProperties(4, nullptr));
}

TEST_F(SampleTest, GetPropertiesLendsTheHeldType)
{
    FloatAudioType audio(2);
    sample_->SetMediaType(&audio.Type());
    // The record borrows the type, unlike GetMediaType, which hands out a copy to be freed.
    const AM_SAMPLE2_PROPERTIES first = Read();
    ASSERT_NE(nullptr, first.pMediaType);
    EXPECT_EQ(first.pMediaType, Read().pMediaType) << "the sample's own copy each time";

    // Clearing the bit through the record hides the type without freeing it.
    AM_SAMPLE2_PROPERTIES record = first;
    record.dwSampleFlags = 0;
    EXPECT_EQ(S_OK, sample_->SetProperties(sizeof record, reinterpret_cast<BYTE*>(&record)));
    EXPECT_EQ(nullptr, Read().pMediaType);
    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(S_FALSE, sample_->GetMediaType(&type));
    record.dwSampleFlags = AM_SAMPLE_TYPECHANGED;
    // The pointer given back is the sample's own held copy. SetProperties therefore must not free
    // the held type before reading the new one, since here both are the same object.
    record.pMediaType = first.pMediaType;
    EXPECT_EQ(S_OK, sample_->SetProperties(sizeof record, reinterpret_cast<BYTE*>(&record)));
    ASSERT_EQ(S_OK, sample_->GetMediaType(&type));
    EXPECT_EQ(2, reinterpret_cast<WAVEFORMATEX*>(type->pbFormat)->nChannels);
    DeleteMediaType(type);
}

// Every effective length that changes which fields are taken.
TEST_F(SampleTest, SetPropertiesTakesOnlySuppliedFields)
{
    FloatAudioType audio(1);
    // These values differ from a fresh sample's, so a field that was taken can be told from one
    // that was left alone.
    AM_SAMPLE2_PROPERTIES full = {};
    full.cbData = sizeof full;
    full.dwTypeSpecificFlags = 0x77;
    full.dwSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_TYPECHANGED;
    full.lActual = 64;
    full.tStart = 300;
    full.tStop = 400;
    full.dwStreamId = 5;
    full.pMediaType = &audio.Type();
    // A null buffer pointer is accepted and keeps the sample's block. The size below is the
    // block's own 2048, as another size would be refused.
    full.pbBuffer = nullptr;
    full.cbBuffer = 2048;

    struct Case {
        DWORD length;
        bool typeFlags, flags, actual, stop, start, stream, type;
    };
    // A field is taken only when the length covers it completely. The valid length ends at byte
    // 16, the start time at 24, the stop time at 32, the stream id at 36 and the type pointer at
    // 40, which is why start comes in one case earlier than stop.
    const Case cases[] = {
        {4, false, false, false, false, false, false, false}, {8, true, false, false, false, false, false, false},
        {12, true, true, false, false, false, false, false},  {16, true, true, true, false, false, false, false},
        {24, true, true, true, false, true, false, false},    {32, true, true, true, true, true, false, false},
        {36, true, true, true, true, true, true, false},      {40, true, true, true, true, true, true, true},
        {48, true, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        // The effective length is the smaller of the size argument and cbData. Each pass shortens
        // one of them and leaves the other at 48, and both passes must give the same result.
        for (bool bySize : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "length " << c.length << (bySize ? " by size" : " by cbData"));
            // A fresh sample that already has a valid start time, so a partial
            // record that keeps TIMEVALID without a stop time is allowed.
            HostBufferSample* fresh = new HostBufferSample(L"", nullptr, block_, sizeof block_);
            fresh->AddRef();
            REFERENCE_TIME start = 1;
            fresh->SetTime(&start, nullptr);
            AM_SAMPLE2_PROPERTIES record = full;
            record.cbData = bySize ? sizeof record : c.length;
            EXPECT_EQ(S_OK, fresh->SetProperties(bySize ? c.length : sizeof record, reinterpret_cast<BYTE*>(&record)));

            AM_SAMPLE2_PROPERTIES after = {};
            fresh->GetProperties(sizeof after, reinterpret_cast<BYTE*>(&after));
            EXPECT_EQ(c.typeFlags ? 0x77u : 0u, after.dwTypeSpecificFlags);
            // The flag word is taken as a whole from length 12 on, including the stop and type
            // bits whose fields are not covered yet. The stop time then still reads 0 and no type
            // is lent.
            EXPECT_EQ(c.flags ? full.dwSampleFlags : DWORD(AM_SAMPLE_TIMEVALID), after.dwSampleFlags);
            // A length that was not supplied stays at the block size of 2048, and the start time
            // stays at the 1 set above.
            EXPECT_EQ(c.actual ? 64 : 2048, after.lActual);
            EXPECT_EQ(c.start ? 300 : 1, after.tStart);
            EXPECT_EQ(c.stop ? 400 : 0, after.tStop);
            EXPECT_EQ(c.stream ? 5u : 0u, after.dwStreamId);
            EXPECT_EQ(c.type, after.pMediaType != nullptr);
            if (c.type) {
                EXPECT_NE(&audio.Type(), after.pMediaType) << "a copy is kept";
            }
            EXPECT_EQ(0u, fresh->Release());
        }
    }
}

TEST_F(SampleTest, RefusedRecordsChangeNothing)
{
    // Only the address is used, as a buffer that is not the sample's; its bytes are never read.
    BYTE elsewhere[4];
    FloatAudioType audio(2);
    // Builds a record with no fault of its own, which each case then spoils in one respect. Its
    // values differ from the state set up in the loop (length 16 against 100, start 900 against
    // 10, stream 3 against 0), so a record applied even in part would show in the comparison.
    auto base = [&] {
        AM_SAMPLE2_PROPERTIES record = {};
        record.cbData = sizeof record;
        record.lActual = 16;
        record.tStart = 900;
        record.tStop = 901;
        record.dwStreamId = 3;
        record.cbBuffer = 2048;
        return record;
    };
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer. The other
        // buffer's address has to come in as the second argument.
        void (*change)(AM_SAMPLE2_PROPERTIES&, BYTE*);
        DWORD size;
        HRESULT expected;
        bool timeless = false; // the sample has no start time of its own
    };
    // The size argument does not rescue an oversized cbData: 49 with a size of 48 is refused,
    // although the smaller of the two would be a valid length.
    const Case cases[] = {
        {"cbData above 48", [](AM_SAMPLE2_PROPERTIES& r, BYTE*) { r.cbData = 49; }, 48, E_INVALIDARG},
        {"size and cbData above 48", [](AM_SAMPLE2_PROPERTIES& r, BYTE*) { r.cbData = 52; }, 52, E_INVALIDARG},
        {"unknown flag", [](AM_SAMPLE2_PROPERTIES& r, BYTE*) { r.dwSampleFlags = 0x200; }, 48, E_INVALIDARG},
        {"media-time bit", [](AM_SAMPLE2_PROPERTIES& r, BYTE*) { r.dwSampleFlags = 0x20; }, 48, E_INVALIDARG},
        {"start time valid without stop",
         [](AM_SAMPLE2_PROPERTIES& r, BYTE*) {
             r.dwSampleFlags = AM_SAMPLE_TIMEVALID;
             // 28 bytes include the start time but end halfway through the stop time at bytes 24
             // to 31, so the stop counts as not supplied.
             r.cbData = 28;
         },
         48, E_INVALIDARG, true},
        {"another buffer", [](AM_SAMPLE2_PROPERTIES& r, BYTE* other) { r.pbBuffer = other; }, 48, E_INVALIDARG},
        {"another buffer size", [](AM_SAMPLE2_PROPERTIES& r, BYTE*) { r.cbBuffer = 4096; }, 48, E_INVALIDARG},
        {"buffer size below length",
         [](AM_SAMPLE2_PROPERTIES& r, BYTE*) {
             // A supplied buffer size of 0 cannot hold a valid length of 1, so the two fields
             // contradict each other within the record.
             r.cbBuffer = 0;
             r.lActual = 1;
         },
         48, E_INVALIDARG},
        {"length past the block",
         [](AM_SAMPLE2_PROPERTIES& r, BYTE*) {
             r.lActual = 2049;
             // 20 bytes cover the valid length but not the buffer size field, so 2049 has to be
             // checked against the sample's own 2048.
             r.cbData = 20;
         },
         48, E_INVALIDARG},
        {"negative length",
         [](AM_SAMPLE2_PROPERTIES& r, BYTE*) {
             r.lActual = -4;
             // The short record again leaves out the buffer size, so the negative length has to be
             // refused on its own account.
             r.cbData = 20;
         },
         48, E_INVALIDARG},
        {"type flag without type",
         [](AM_SAMPLE2_PROPERTIES& r, BYTE*) {
             // The full length covers the pointer field, so the null is a supplied value
             // contradicting the flag. This case reports E_POINTER where the others report
             // E_INVALIDARG.
             r.dwSampleFlags = AM_SAMPLE_TYPECHANGED;
             r.pMediaType = nullptr;
         },
         48, E_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        REFERENCE_TIME start = 10, stop = 20;
        // The state is rebuilt for each case, because the timeless case removes the times and the
        // next case needs them again.
        sample_->SetTime(&start, &stop);
        sample_->SetMediaType(&audio.Type());
        sample_->SetActualDataLength(100);
        if (c.timeless) sample_->SetTime(nullptr, nullptr);
        const AM_SAMPLE2_PROPERTIES before = Read();
        AM_SAMPLE2_PROPERTIES record = base();
        c.change(record, elsewhere);
        // The zeroed array is as long as the largest size used, 52, so that case has readable
        // bytes behind the 48 of the record.
        BYTE raw[52] = {};
        std::memcpy(raw, &record, sizeof record);
        EXPECT_EQ(c.expected, sample_->SetProperties(c.size, raw));
        const AM_SAMPLE2_PROPERTIES after = Read();
        // The records are compared byte by byte, including the lent type pointer, so even
        // replacing the held type with an equal copy would count as a change.
        EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
    }
    // Two bytes do not cover cbData, so no length is read from them and the call succeeds without
    // taking a field.
    EXPECT_EQ(S_OK, sample_->SetProperties(2, reinterpret_cast<const BYTE*>("\xFF\xFF")));
    EXPECT_EQ(E_POINTER, sample_->SetProperties(4, nullptr));
}

TEST(HostBufferSample, CountsAndEndsItself)
{
    // A null block of size 0 is a valid start. No delete follows, since the Release that reaches 0
    // ends the sample.
    auto* sample = new HostBufferSample(L"", nullptr, nullptr, 0);
    EXPECT_EQ(1u, sample->AddRef());
    EXPECT_EQ(2u, sample->AddRef());
    EXPECT_EQ(1u, sample->Release());
    EXPECT_EQ(0u, sample->Release());
}

TEST_F(SampleTest, AnswersTheSampleInterfacesOnly)
{
    for (const IID* iid : {&IID_IMediaSample, &IID_IMediaSample2, &IID_IUnknown}) {
        void* face = nullptr;
        EXPECT_EQ(S_OK, sample_->QueryInterface(*iid, &face));
        // The three interfaces must be one and the same pointer; COM also requires IUnknown to
        // give a stable identity.
        EXPECT_EQ(static_cast<IMediaSample2*>(sample_), face);
        // Two references are the test's own and the one QueryInterface added, which the Release
        // below gives back.
        EXPECT_EQ(2u, RefCount(sample_));
        sample_->Release();
    }
    ExpectInterfaces(sample_, {{&IID_IMediaSample, "IMediaSample", true},
                              {&IID_IMediaSample2, "IMediaSample2", true},
                              {&IID_IUnknown, "IUnknown", true},
                              {&IID_IPin, "IPin", false}});
    // With nowhere to store the pointer the call must fail without adding a reference, so the
    // count on the next line is still 1.
    EXPECT_EQ(E_POINTER, sample_->QueryInterface(IID_IMediaSample, nullptr));
    EXPECT_EQ(1u, RefCount(sample_));
}

} // namespace
