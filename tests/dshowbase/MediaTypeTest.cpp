// The media-type helpers: deep copies in task memory with a reference on pUnk.
#include <gtest/gtest.h>

#include "ComTesting.h"

#include "MediaType.h"

namespace {

TEST(MediaType, CopyIsDeepAndHoldsItsUnknown)
{
    ComPtr<IMemAllocator> unknown = MakeMemoryAllocator();
    ASSERT_TRUE(unknown);
    FloatLinkType audio(2);
    audio.type.pUnk = unknown.Get();
    const ULONG before = RefCount(unknown.Get());

    AM_MEDIA_TYPE copy;
    ASSERT_EQ(S_OK, CopyMediaType(&copy, &audio.type));
    EXPECT_NE(audio.type.pbFormat, copy.pbFormat);
    ASSERT_EQ(audio.type.cbFormat, copy.cbFormat);
    EXPECT_EQ(0, memcmp(audio.type.pbFormat, copy.pbFormat, copy.cbFormat));
    EXPECT_TRUE(IsEqualGUID(audio.type.majortype, copy.majortype));
    EXPECT_EQ(before + 1, RefCount(unknown.Get()));

    FreeMediaType(copy);
    EXPECT_EQ(nullptr, copy.pbFormat);
    EXPECT_EQ(0u, copy.cbFormat);
    EXPECT_EQ(nullptr, copy.pUnk);
    EXPECT_EQ(before, RefCount(unknown.Get()));

    AM_MEDIA_TYPE* created = CreateMediaType(&audio.type);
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
    FloatLinkType base(2);
    int unknown = 0;
    const struct {
        const char* name;
        void (*change)(FloatLinkType&, void*);
        bool equal;
    } cases[] = {
        {"the same", [](FloatLinkType&, void*) {}, true},
        {"format block elsewhere, same bytes", [](FloatLinkType&, void*) {}, true},
        {"major type", [](FloatLinkType& t, void*) { t.type.majortype = MEDIATYPE_Video; }, false},
        {"subtype", [](FloatLinkType& t, void*) { t.type.subtype = MEDIASUBTYPE_PCM; }, false},
        {"format type", [](FloatLinkType& t, void*) { t.type.formattype = GUID_NULL; }, false},
        {"fixed size", [](FloatLinkType& t, void*) { t.type.bFixedSizeSamples = FALSE; }, false},
        {"temporal compression", [](FloatLinkType& t, void*) { t.type.bTemporalCompression = TRUE; }, false},
        {"sample size", [](FloatLinkType& t, void*) { t.type.lSampleSize = 8; }, false},
        {"unknown", [](FloatLinkType& t, void* u) { t.type.pUnk = static_cast<IUnknown*>(u); }, false},
        {"a format byte", [](FloatLinkType& t, void*) { t.format.nChannels = 1; }, false},
        {"format length", [](FloatLinkType& t, void*) { t.type.cbFormat = 16; }, false},
        {"no format block", [](FloatLinkType& t, void*) { t.type.pbFormat = nullptr; }, false},
    };
    for (const auto& c : cases) {
        FloatLinkType other(2);
        c.change(other, &unknown);
        EXPECT_EQ(c.equal, MediaTypesEqual(base.type, other.type)) << c.name;
        EXPECT_EQ(c.equal, MediaTypesEqual(other.type, base.type)) << c.name;
    }
    AM_MEDIA_TYPE empty = {};
    AM_MEDIA_TYPE sizeOnly = {};
    sizeOnly.cbFormat = 18;
    EXPECT_TRUE(MediaTypesEqual(empty, sizeOnly)) << "a length without a block is no block";
}

TEST(MediaType, FullySpecifiedNeedsMajorAndFormatType)
{
    AM_MEDIA_TYPE type = {};
    EXPECT_FALSE(IsFullySpecified(type));
    type.majortype = MEDIATYPE_Audio;
    EXPECT_FALSE(IsFullySpecified(type));
    type.formattype = FORMAT_WaveFormatEx;
    EXPECT_TRUE(IsFullySpecified(type)) << "a null subtype still counts as specified";
}

} // namespace
