// The media-type helpers: deep copies in task memory with a reference on pUnk.
#include <gtest/gtest.h>

#include "ComTesting.h"

#include "MediaType.h"

namespace {

TEST(MediaType, CopyIsDeepAndHoldsItsUnknown)
{
    // Any COM object would do. This one is at hand, and its reference count can be read.
    ComPtr<IMemAllocator> unknown = MakeMemoryAllocator();
    ASSERT_TRUE(unknown);
    FloatAudioType audio(2);
    audio.Type().pUnk = unknown.Get();
    // Read after pUnk was set: that is a plain assignment which adds no reference, so every later
    // change in the count comes from the helpers.
    const ULONG before = RefCount(unknown.Get());

    // Left uninitialised on purpose: CopyMediaType must overwrite its target and never free what
    // seems to be in it.
    AM_MEDIA_TYPE copy;
    ASSERT_EQ(S_OK, CopyMediaType(&copy, &audio.Type()));
    EXPECT_NE(audio.Type().pbFormat, copy.pbFormat);
    ASSERT_EQ(audio.Type().cbFormat, copy.cbFormat);
    EXPECT_EQ(0, memcmp(audio.Type().pbFormat, copy.pbFormat, copy.cbFormat));
    EXPECT_TRUE(IsEqualGUID(audio.Type().majortype, copy.majortype));
    EXPECT_EQ(before + 1, RefCount(unknown.Get()));

    FreeMediaType(copy);
    // Freeing also clears the pointers and the length, so a second FreeMediaType on the same
    // struct finds nothing to release.
    EXPECT_EQ(nullptr, copy.pbFormat);
    EXPECT_EQ(0u, copy.cbFormat);
    EXPECT_EQ(nullptr, copy.pUnk);
    EXPECT_EQ(before, RefCount(unknown.Get()));

    // Here the struct itself is allocated too, so DeleteMediaType has to free both it and its
    // contents. It also accepts null.
    AM_MEDIA_TYPE* created = CreateMediaType(&audio.Type());
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(before + 1, RefCount(unknown.Get()));
    DeleteMediaType(created);
    EXPECT_EQ(before, RefCount(unknown.Get()));
    DeleteMediaType(nullptr);
}

TEST(MediaType, FormatBlockOnlyWhenBothSizeAndPointerAreThere)
{
    BYTE block[4] = {1, 2, 3, 4};
    struct Case {
        ULONG cbFormat;
        BYTE* pbFormat;
        ULONG copied;
    };
    // A length without a pointer, or a pointer with length 0, counts as no block, and the copy
    // then has neither. Only the third row yields a copy of 4 bytes.
    const Case cases[] = {{0, block, 0}, {4, nullptr, 0}, {4, block, 4}};
    for (const Case& c : cases) {
        AM_MEDIA_TYPE type = {};
        type.cbFormat = c.cbFormat;
        type.pbFormat = c.pbFormat;
        AM_MEDIA_TYPE copy;
        ASSERT_EQ(S_OK, CopyMediaType(&copy, &type));
        EXPECT_EQ(c.copied, copy.cbFormat);
        EXPECT_EQ(c.copied != 0, copy.pbFormat != nullptr);
        FreeMediaType(copy);
    }
}

TEST(MediaType, EqualMeansEveryFieldAndTheFormatBytes)
{
    FloatAudioType base(2);
    // Lends the "unknown" row an address that is not null. It is no COM object, so the comparison
    // may look only at the pointer and must not call through it.
    int unknown = 0;
    const struct {
        const char* name;
        void (*change)(FloatAudioType&, void*);
        bool equal;
    } cases[] = {
        {"the same", [](FloatAudioType&, void*) {}, true},
        {"format block elsewhere, same bytes", [](FloatAudioType&, void*) {}, true},
        {"major type", [](FloatAudioType& t, void*) { t.Type().majortype = MEDIATYPE_Video; }, false},
        {"subtype", [](FloatAudioType& t, void*) { t.Type().subtype = MEDIASUBTYPE_PCM; }, false},
        {"format type", [](FloatAudioType& t, void*) { t.Type().formattype = GUID_NULL; }, false},
        {"fixed size", [](FloatAudioType& t, void*) { t.Type().bFixedSizeSamples = FALSE; }, false},
        {"temporal compression", [](FloatAudioType& t, void*) { t.Type().bTemporalCompression = TRUE; }, false},
        {"sample size", [](FloatAudioType& t, void*) { t.Type().lSampleSize = 8; }, false},
        {"unknown", [](FloatAudioType& t, void* u) { t.Type().pUnk = static_cast<IUnknown*>(u); }, false},
        {"a format byte", [](FloatAudioType& t, void*) { t.Format().nChannels = 1; }, false},
        {"format length", [](FloatAudioType& t, void*) { t.Type().cbFormat = 16; }, false},
        {"no format block", [](FloatAudioType& t, void*) { t.Type().pbFormat = nullptr; }, false},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so every change starts from a type equal to base. It has a
        // format block of its own, which is why the second row needs no change.
        FloatAudioType other(2);
        c.change(other, &unknown);
        EXPECT_EQ(c.equal, MediaTypesEqual(base.Type(), other.Type())) << c.name;
        // The arguments are swapped because equality must not depend on which side has the odd
        // field, such as the missing format block.
        EXPECT_EQ(c.equal, MediaTypesEqual(other.Type(), base.Type())) << c.name;
    }
    AM_MEDIA_TYPE empty = {};
    AM_MEDIA_TYPE sizeOnly = {};
    sizeOnly.cbFormat = 18;
    EXPECT_TRUE(MediaTypesEqual(empty, sizeOnly)) << "a length without a block is no block";
}

TEST(MediaType, FullySpecifiedNeedsMajorAndFormatType)
{
    AM_MEDIA_TYPE type = {};
    // Major type and format type are filled in one at a time: neither gives false, the major type
    // alone still gives false, both give true.
    EXPECT_FALSE(IsFullySpecified(type));
    type.majortype = MEDIATYPE_Audio;
    EXPECT_FALSE(IsFullySpecified(type));
    type.formattype = FORMAT_WaveFormatEx;
    EXPECT_TRUE(IsFullySpecified(type)) << "a null subtype still counts as specified";
}

} // namespace
