// CUnknown and ComPtr: counting, the QueryInterface shape, aggregation.
#include <gtest/gtest.h>

#include <objbase.h>
#include <strmif.h>

#include "CUnknown.h"
#include "ComPtr.h"
#include "ComTesting.h"

namespace {

// A CUnknown object with one interface of its own, IPersist.
class Persisting : public CUnknown, public IPersist {
public:
    Persisting(IUnknown* outer, bool* gone) : CUnknown(L"Persisting", outer), gone_(gone) {}
    ~Persisting() override
    {
        // A destructor that takes and drops a reference to itself must not
        // end the object a second time.
        ComPtr<IUnknown> self;
        NonDelegatingQueryInterface(IID_IUnknown, self.PutVoid());
        self.Reset();
        if (gone_) *gone_ = true;
    }

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Only IPersist is answered here; IUnknown and the rest go to the base, which the identity
        // checks below rely on.
        if (IsEqualIID(iid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) noexcept override
    {
        *clsid = GUID_NULL;
        return S_OK;
    }

private:
    bool* gone_;
};

// An outer object that aggregates a Persisting and exposes its IPersist.
class Outer final : public IUnknown {
public:
    // The inner is held through its non-delegating count. A plain AddRef on it would count on this
    // outer, which would then keep itself alive and never reach zero.
    explicit Outer(bool* innerGone) : inner_(new Persisting(this, innerGone)) { inner_->NonDelegatingAddRef(); }
    ~Outer() { inner_->NonDelegatingRelease(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown must be the outer's own face, since that pointer is the aggregate's identity.
        // Other interfaces come from the inner, whose IPersist face passes its AddRef and Release
        // back to this object.
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner_->NonDelegatingQueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() noexcept override
    {
        const ULONG count = --count_;
        if (count == 0) delete this;
        return count;
    }

private:
    // Starts at zero, so whoever creates an Outer has to take the first reference; the test does
    // so with a kAddRef ComPtr.
    ULONG count_ = 0;
    Persisting* inner_;
};

TEST(CUnknown, CountsFromZeroAndEndsAtZero)
{
    bool gone = false;
    auto* object = new Persisting(nullptr, &gone);
    IUnknown* face = object->NonDelegatingFace();
    EXPECT_EQ(1u, face->AddRef());
    EXPECT_EQ(2u, static_cast<IPersist*>(object)->AddRef()) << "each face counts on the one object";
    EXPECT_EQ(1u, face->Release());
    EXPECT_FALSE(gone);
    // The last reference is dropped through a different face from the one that took the first, and
    // the object still ends.
    EXPECT_EQ(0u, static_cast<IPersist*>(object)->Release());
    EXPECT_TRUE(gone);
}

TEST(CUnknown, QueryInterfaceShape)
{
    auto* object = new Persisting(nullptr, nullptr);
    ComPtr<IPersist> persist(object, kAddRef);
    ComPtr<IUnknown> identity1, identity2;
    ASSERT_EQ(S_OK, persist.As(IID_IUnknown, identity1));
    ASSERT_EQ(S_OK, persist.As(IID_IUnknown, identity2));
    EXPECT_EQ(identity1.Get(), object->NonDelegatingFace());
    EXPECT_EQ(identity1, identity2);
    // The three are persist, identity1 and identity2.
    EXPECT_EQ(3u, RefCount(object->NonDelegatingFace()));

    // A non-null junk value, so that the null check after the refusal proves the slot was cleared
    // and was not merely null from the start.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, persist->QueryInterface(IID_IPin, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, persist->QueryInterface(IID_IPersist, nullptr));
    EXPECT_EQ(3u, RefCount(object->NonDelegatingFace())) << "refusals take no reference";
}

TEST(CUnknown, AggregatedObjectDelegatesToItsOuter)
{
    bool innerGone = false;
    auto* outer = new Outer(&innerGone);
    ComPtr<IUnknown> outerRef(outer, kAddRef);
    ComPtr<IPersist> persist;
    ASSERT_EQ(S_OK, outerRef.As(IID_IPersist, persist));
    // outerRef is one and persist the other, although persist points at the inner object.
    EXPECT_EQ(2u, RefCount(outer)) << "the inner face counts on the outer";
    ComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, persist.As(IID_IUnknown, identity));
    EXPECT_EQ(outerRef, identity) << "the inner answers with the outer's identity";
    // Both pointers count on the outer, so after these two resets outerRef alone keeps the pair
    // alive. Its own reset then takes the count to zero, and the outer's destructor releases the
    // inner.
    identity.Reset();
    persist.Reset();
    EXPECT_FALSE(innerGone);
    outerRef.Reset();
    EXPECT_TRUE(innerGone) << "the outer ends its inner";
}

TEST(ComPtr, OwnsExactlyWhatItIsGiven)
{
    auto* object = new Persisting(nullptr, nullptr);
    IUnknown* face = object->NonDelegatingFace();
    // Keeps the object alive past the block below, so its count can still be read once every
    // ComPtr there is gone.
    face->AddRef(); // the test's own
    {
        ComPtr<IUnknown> shared(face, kAddRef);
        EXPECT_EQ(2u, RefCount(face));
        ComPtr<IUnknown> copy = shared;
        EXPECT_EQ(3u, RefCount(face));
        ComPtr<IUnknown> moved = std::move(copy);
        // Moving empties the source and leaves the count alone: the test's own reference, shared
        // and moved make 3.
        EXPECT_FALSE(copy);
        EXPECT_EQ(3u, RefCount(face));
        // Taken by hand for adopted to own. kAdoptRef adds nothing itself, so the count rises from
        // 3 to 4 once, not twice.
        face->AddRef();
        ComPtr<IUnknown> adopted(face, kAdoptRef);
        EXPECT_EQ(4u, RefCount(face));
        IUnknown* out = nullptr;
        // CopyTo hands out a counted pointer, hence 5, and the caller owes the Release that
        // follows.
        EXPECT_EQ(S_OK, adopted.CopyTo(&out));
        EXPECT_EQ(5u, RefCount(face));
        out->Release();
        ComPtr<IPersist> failed(static_cast<IPersist*>(object), kAddRef);
        ComPtr<IPin> none;
        EXPECT_EQ(E_NOINTERFACE, failed.As(IID_IPin, none));
        EXPECT_FALSE(none);
        *moved.Put() = nullptr; // Put gives back the held reference first
        // failed had raised the count to 5 and Put on moved dropped it by one. The test's own
        // reference, shared, adopted and failed remain.
        EXPECT_EQ(4u, RefCount(face));
    }
    EXPECT_EQ(1u, RefCount(face));
    EXPECT_EQ(0u, face->Release());
}

// A peer whose QueryInterface answers what it is told and leaves what it is
// told in the out slot, counted or not: a plug-in's possible answers.
class ScriptedQuery final : public IUnknown {
public:
    HRESULT answer = S_OK;
    IUnknown* leaves = nullptr;
    bool counts = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) noexcept override
    {
        *out = leaves;
        // With counts false the pointer is left without a reference behind it, so a caller that
        // released it would take away one belonging to somebody else.
        if (counts && leaves) leaves->AddRef();
        return answer;
    }
    // Constant answers are enough here, as each peer is a local of the test loop and its lifetime
    // does not depend on a count.
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return 1; }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return 1; }
};

TEST(ComPtr, QueryIntoTakesOnlyASuccessThatLeavesAPointer)
{
    auto* object = new Persisting(nullptr, nullptr);
    IUnknown* face = object->NonDelegatingFace();
    face->AddRef();  // the test's own
    struct Case {
        const char* name;
        HRESULT answer;
        bool leavesObject;
        bool counts;
        // What QueryInto must return, which differs from the peer's answer in one row: S_OK with a
        // null slot has to become E_NOINTERFACE.
        HRESULT result;
        bool held;
    };
    const Case cases[] = {
        {"refused, slot left pointing at an object", E_NOINTERFACE, true, false, E_NOINTERFACE, false},
        {"failed, slot left pointing at an object", E_FAIL, true, false, E_FAIL, false},
        {"success with no pointer", S_OK, false, false, E_NOINTERFACE, false},
        {"success with a counted pointer", S_OK, true, true, S_OK, true},
        {"S_FALSE with a counted pointer", S_FALSE, true, true, S_FALSE, true},
    };
    for (const Case& c : cases) {
        ScriptedQuery peer;
        peer.answer = c.answer;
        peer.leaves = c.leavesObject ? face : nullptr;
        peer.counts = c.counts;
        ComPtr<IUnknown> out(face, kAddRef);  // a held reference is dropped first
        EXPECT_EQ(c.result, QueryInto(&peer, IID_IPersist, out)) << c.name;
        EXPECT_EQ(c.held, static_cast<bool>(out)) << c.name;
        // A held result counts beside the test's own reference, making 2. Otherwise only the
        // test's own is left: the one out began with is dropped, and the uncounted pointer from a
        // refusal must not be released, or the count would fall to 0 and end the object.
        EXPECT_EQ(c.held ? 2u : 1u, RefCount(face)) << c.name;
    }
    ComPtr<IUnknown> none;
    EXPECT_EQ(E_POINTER, QueryInto(nullptr, IID_IPersist, none));
    // Each out gave back its reference at the end of its turn, so the test's own is the last.
    EXPECT_EQ(0u, face->Release());
}

} // namespace
